// SPDX-License-Identifier: MIT
#include "appearance/TransWindow.h"

#include "appearance/FadingWindow.h"
#include "appearance/FitToText.h"
#include "appearance/Prefs.h"
#include "gui/Controls.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace {
// The note's distance from the window's edges and from the controls above.
constexpr int kNoteMargin = 15;

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(systemFont(10, true));
    l->setGeometry(geometry);
    return l;
}
} // namespace

TransWindow::TransWindow(FadingWindow* target, const QString& supportFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint), m_target(target),
      m_supportFolder(supportFolder)
{
    // No close box: "Done" is the one way out, and the one step that gives
    // the main window its Transparency item back.
    setObjectName(QStringLiteral("TransWindow"));
    setWindowTitle(QStringLiteral("Untitled"));
    setFixedSize(234, 112);

    StaticText3 = label(this, "StaticText3", QStringLiteral("Transparency"), {81, 14, 72, 20});
    StaticText1 = label(this, "StaticText1", QStringLiteral("Max"), {15, 29, 23, 20});
    StaticText2 = label(this, "StaticText2", QStringLiteral("Min"), {197, 29, 23, 20});
    StaticText3->setAlignment(Qt::AlignCenter);
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* l : {StaticText3, StaticText1, StaticText2})
        fitToText(l, width(), 2);

    Slider1 = new QSlider(Qt::Horizontal, this);
    Slider1->setObjectName(QStringLiteral("Slider1"));
    Slider1->setGeometry(15, 46, 205, 20);
    Slider1->setRange(50, 100);
    Slider1->setValue(100);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(20);
    Slider1->setTracking(true); // every step of a drag, not only the release
    // The labels over it speak of transparency; what a screen reader reads
    // out with its name is the value, which is the opacity.
    Slider1->setAccessibleName(QStringLiteral("Opacity of the main window, in percent"));
    Slider1->setAccessibleDescription(
        QStringLiteral("50 is the most transparent (Max), 100 is opaque (Min)"));
    connect(Slider1, &QSlider::valueChanged, this, &TransWindow::Slider1_ValueChanged);

    PushButton1 = new QPushButton(QStringLiteral("Done"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setFont(systemFont(10, false));
    PushButton1->setGeometry(89, 78, 57, 20);
    connect(PushButton1, &QPushButton::clicked, this, &TransWindow::PushButton1_Action);

    if (!FadingWindow::opacityIsApplied()) {
        Note = new QLabel(QStringLiteral("This desktop does not let programs change a window's "
                                         "transparency. The setting is kept for desktops that do."),
                          this);
        Note->setObjectName(QStringLiteral("Note"));
        Note->setTextFormat(Qt::PlainText);
        Note->setWordWrap(true);
        Note->setFont(systemFont(10, false));
        const int noteWidth = width() - 2 * kNoteMargin;
        const int noteTop = PushButton1->geometry().bottom() + 1 + kNoteMargin;
        Note->setGeometry(kNoteMargin, noteTop, noteWidth, Note->heightForWidth(noteWidth));
        setFixedSize(width(), Note->geometry().bottom() + 1 + kNoteMargin);
    }
}

void TransWindow::UpdateTrans()
{
    if (m_target)
        m_target->setTransparency(float(Slider1->value() / 100.0));
}

void TransWindow::Slider1_ValueChanged(int value)
{
    if (m_target)
        m_target->setTransparency(float(value / 100.0));
}

void TransWindow::PushButton1_Action()
{
    // A failure to store passes silently: the window still goes away and the
    // setting keeps working for this run.
    Prefs::store(m_supportFolder, Slider1->value());
    hide();
    emit done();
}

void TransWindow::Escape_Action()
{
    // Opening the window removes the stored file, so that nothing is kept
    // until "Done"; going back to what was stored puts the file back as the
    // value it held. Without a file the run goes back to the value it had.
    Slider1->setValue(m_storedWhenShown.value_or(m_shownAt));
    UpdateTrans(); // also when the slider was already there
    if (m_storedWhenShown)
        Prefs::store(m_supportFolder, *m_storedWhenShown);
    hide();
    emit cancelled();
}

QString TransWindow::prefsPath() const
{
    return Prefs::filePath(m_supportFolder);
}

void TransWindow::showEvent(QShowEvent* event)
{
    // The main window removes the stored file only after showing this one.
    if (!event->spontaneous()) {
        m_shownAt = Slider1->value();
        m_storedWhenShown = Prefs::storedValue(prefsPath());
    }
    QWidget::showEvent(event);
}

void TransWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isVisible()) {
        Escape_Action();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TransWindow::closeEvent(QCloseEvent* event)
{
    // A close request from the window manager is refused: "Done" is the way
    // out. The program's own closes (the application quitting closes every
    // window first) go through, or they would keep the run from ending.
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}
