// SPDX-License-Identifier: MIT
#include "update/adWin.h"

#include "base/Paths.h"
#include "gui/Controls.h"
#include "gui/LinkLabel.h"
#include "gui/Picture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

QPointer<adWin> adWin::s_open;

namespace {

QLabel* pictureArea(QWidget* parent, const char* name, const QRect& geometry,
                    const QString& picture)
{
    auto* area = new QLabel(parent);
    area->setObjectName(QLatin1String(name));
    area->setGeometry(geometry);
    area->setPixmap(Picture(picture));
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return area;
}

// A one-pixel line from (x1, y) to (x2, y).
QWidget* horizontalLine(QWidget* parent, const char* name, int x1, int x2, int y,
                        const QColor& colour)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QLatin1String(name));
    line->setGeometry(x1, y, x2 - x1 + 1, 1);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, colour);
    line->setPalette(p);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace

adWin::adWin(QWidget* parent) : FadingWindow(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("adWin"));
    setWindowTitle(QStringLiteral("Tavrel"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(401, 323);
    QPalette backdrop = content->palette();
    backdrop.setBrush(QPalette::Window, Picture(QStringLiteral("ad1")));
    content->setPalette(backdrop);
    content->setAutoFillBackground(true);
    setCentralWidget(content);
    setFixedSize(401, 323);

    PushButton1 = new QPushButton(QStringLiteral("Close"), content);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(172, 278, 69, 20);
    PushButton1->setFont(systemFont(12));
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &adWin::PushButton1_Action);

    url = new LinkLabel(Paths::makerWebAddress(), content);
    url->setGeometry(128, 257, 146, 16);
    QFont linkFont = systemFont(12);
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    url->setFont(linkFont);
    url->setToolTip(aboutBox_url_BalloonHelp);
    connect(url, &LinkLabel::followed, this, &adWin::url_Followed);

    Canvas4 = pictureArea(content, "Canvas4", QRect(0, 307, 412, 20), QStringLiteral("LowerBar1"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, &adWin::Timer1_Action);
    Timer1->start();

    Canvas5 = pictureArea(content, "Canvas5", QRect(-13, -3, 439, 21), QStringLiteral("UpperBar"));
    Line1 = horizontalLine(content, "Line1", -3, 409, 17, QColor(144, 144, 144));
    Line2 = horizontalLine(content, "Line2", -3, 419, 306, QColor(140, 140, 140));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    PushButton1->setFocus();
}

adWin* adWin::instance()
{
    if (!s_open)
        s_open = new adWin;
    return s_open;
}

void adWin::PushButton1_Action()
{
    quitApplication();
}

void adWin::url_Followed()
{
    // The label has already handed its address to the browser.
    quitApplication();
}

void adWin::Timer1_Action()
{
    // By now the fade-in has reached full opacity; the window settles lower.
    setTransparency(0.85f);
    Timer1->stop();
}

void adWin::keyPressEvent(QKeyEvent* event)
{
    // A default button only answers Return inside a dialog; this is a plain
    // window, so it answers here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        PushButton1->click();
        return;
    }
    FadingWindow::keyPressEvent(event);
}

void adWin::quitApplication()
{
    // Closing first also ends a modal show that the quit item waits in.
    close();
    QCoreApplication::quit();
}
