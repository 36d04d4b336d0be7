// SPDX-License-Identifier: MIT
#include "jobui/newProgress.h"

#include "gui/Controls.h"
#include "gui/MenuBar.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace {
// Each new progress window stands a little below and right of the one before.
QPoint nextPlace(const QSize& size)
{
    static int placed = 0;
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1024, 768);
    const int step = 24;
    const int places = qMax(1, (screen.height() - size.height() - 120) / step);
    const int i = placed++ % places;
    return screen.topLeft() + QPoint(60 + i * step, 60 + i * step);
}

} // namespace

newProgress::newProgress(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("newProgress"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The program opens these windows by itself, while the user may be
    // typing elsewhere: they do not take the keyboard from that window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (QMenuBar* bar = MenuBar::make(this))
        setMenuBar(bar);
    auto* content = new QWidget(this);
    content->setFixedSize(355, 68);
    setCentralWidget(content);

    StaticText1 = new QLabel(QStringLiteral("Preparing Archive Files:"), content);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(10, 9, 251, 20);
    StaticText1->setFont(systemFont(10));
    StaticText1->setTextFormat(Qt::PlainText);

    ProgressBar1 = new QProgressBar(content);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(10, 32, 261, 12);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    cancelButton = new QPushButton(QStringLiteral("Cancel"), content);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(283, 26, 52, 20);
    cancelButton->setFont(systemFont(10));
    cancelButton->setEnabled(false);
    connect(cancelButton, &QPushButton::clicked, this, &newProgress::cancelButton_Action);
    cancelButton->installEventFilter(this);

    setFixedSize(sizeHint());
    move(nextPlace(size()));
}

newProgress::~newProgress() = default;

void newProgress::cancelButton_Action()
{
    stop = true;
    emit cancelPressed();
}

void newProgress::showCaption(const QString& text)
{
    StaticText1->setText(text);
}

void newProgress::showBar(int maximum, int value)
{
    ProgressBar1->setRange(0, qMax(0, maximum));
    ProgressBar1->setValue(qBound(0, value, qMax(0, maximum)));
}

void newProgress::enableCancel()
{
    cancelButton->setEnabled(true);
}

bool newProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != cancelButton)
        return QMainWindow::eventFilter(watched, event);
    // A key held down as the window came up, or pressed in another window,
    // must not cancel the job. A key pressed and released on "Cancel" works
    // as on any button.
    switch (event->type()) {
    case QEvent::KeyPress:
        if (!m_onCancel.press(*static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::KeyRelease:
        if (!m_onCancel.release(*static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::FocusOut:
        m_onCancel.forget();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void newProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    m_escape.press(*event);
    event->accept();
}

void newProgress::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QMainWindow::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // Acts on the release, as the button does, so that an Escape pressed in
    // another window and let go here cancels nothing.
    if (m_escape.completes(*event) && cancelButton->isEnabled())
        cancelButton->click();
}

void newProgress::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        m_escape.forget();
    QMainWindow::changeEvent(event);
}

void newProgress::closeEvent(QCloseEvent* event)
{
    // Closes the program makes (quitting) go through; the job's tool runs on.
    if (m_closable || !event->spontaneous()) {
        event->accept();
        return;
    }
    // The job uses this window until it is disposed of: closing it early
    // asks the job to stop where it can, and the window stays.
    event->ignore();
    if (cancelButton->isEnabled())
        cancelButton->click();
}
