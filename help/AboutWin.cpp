// SPDX-License-Identifier: MIT
#include "help/AboutWin.h"

#include "base/Paths.h"
#include "gui/Controls.h"
#include "gui/LinkLabel.h"
#include "gui/MenuBar.h"
#include "gui/Picture.h"
#include "gui/ReadableColour.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

const QString aboutBox_PushButton1_BalloonHelp = QStringLiteral("Closes this window.");

QPointer<AboutWin> AboutWin::s_open;

AboutWin::AboutWin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutWin"));
    setWindowTitle(QStringLiteral("About Tavrel"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);

    // Like every window it carries the application's menu bar, above the
    // 263 x 363 content that the controls are placed in.
    content = MenuBar::withContent(this, 263, 363);

    StaticText1 = place(new QLabel(QStringLiteral("Tavrel 2.3"), content), "StaticText1", 27, 6,
                        209, 20, systemFont(12, true));
    StaticText1->setAlignment(Qt::AlignCenter);

    ImageWell1 = place(new QLabel(content), "ImageWell1", 56, 24, 150, 135, font());
    ImageWell1->setAlignment(Qt::AlignCenter);
    const QPixmap picture = Picture(QStringLiteral("TavrelPic"));
    const QSize well(150, 135);
    const QSizeF logical = picture.deviceIndependentSize();
    if (!picture.isNull() && (logical.width() > well.width() || logical.height() > well.height())) {
        // Scaled to the well in the screen's pixels, so it is scaled once.
        const qreal ratio = picture.devicePixelRatio();
        QPixmap fitted =
            picture.scaled(well * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        ImageWell1->setPixmap(fitted);
    } else {
        ImageWell1->setPixmap(picture);
    }

    StaticText3 = place(new QLabel(QStringLiteral("Compress and Decompress with Tavrel"), content),
                        "StaticText3", 34, 170, 194, 20, systemFont(10));
    StaticText3->setAlignment(Qt::AlignCenter);

    EditField1 = place(new QTextEdit(content), "EditField1", 46, 203, 170, 63, systemFont(10));
    EditField1->setAcceptRichText(false);
    EditField1->setPlainText(aboutText());
    EditField1->setReadOnly(true);
    // Read out by a screen reader under the window's own title.
    EditField1->setAccessibleName(QStringLiteral("About Tavrel"));

    StaticText2 = place(new QLabel(QStringLiteral("\u00A9 The Tavrel developers"), content),
                        "StaticText2", 68, 277, 126, 20, systemFont(10));
    StaticText2->setAlignment(Qt::AlignCenter);

    QFont linkFont = systemFont(10);
    linkFont.setUnderline(true);
    url =
        place(new LinkLabel(Paths::makerWebAddress(), content), "url", 46, 299, 171, 16, linkFont);
    url->setToolTip(aboutBox_url_BalloonHelp);
    connect(url, &LinkLabel::followed, this, &AboutWin::url_Followed);
    // Its blues vanish on a dark window; there it takes the palette's link
    // colour instead.
    ReadableColour::keepReadable(url, QPalette::Link);

    PushButton1 = place(new QPushButton(QStringLiteral("OK"), content), "PushButton1", 101, 322, 60,
                        21, systemFont(10));
    PushButton1->setToolTip(aboutBox_PushButton1_BalloonHelp);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &AboutWin::PushButton1_Action);
}

AboutWin* AboutWin::instance(QWidget* parent)
{
    if (!s_open)
        s_open = new AboutWin(parent);
    return s_open;
}

QString AboutWin::aboutText()
{
    return QStringLiteral(
        "Tavrel 2.3\n"
        "\n"
        "Tavrel can compress and decompress files and folders to or from a number of "
        "compression formats. Compression and decompression  is easy to do with Tavrels new "
        "drag and drop interface.\n"
        "\n"
        "Written and maintained by the Tavrel developers.");
}

void AboutWin::PushButton1_Action()
{
    close();
}

void AboutWin::url_Followed()
{
    close();
}
