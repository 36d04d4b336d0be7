#include "appearance/FadingWindow.h"

#include "appearance/FadingWindowTimer.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWindow>

#include <algorithm>

FadingWindow::FadingWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    // Alpha 0 before anything else, so a subclass can set its own starting
    // opacity while it builds itself.
    setTransparency(0.0f);
    m_fadeTimer = new FadingWindowTimer(this);
}

FadingWindow::~FadingWindow()
{
    if (m_modalLoop)
        m_modalLoop->quit();
}

float FadingWindow::Transparency() const
{
    if (QWindow* handle = windowHandle())
        return static_cast<float>(handle->opacity());
    return 0.0f;
}

void FadingWindow::setTransparency(float alpha)
{
    if (!(alpha >= 0.0f)) // also NaN
        alpha = 0.0f;
    alpha = std::min(alpha, 1.0f);
    if (QWindow* handle = windowHandle()) {
        m_pendingOpacity.reset();
        handle->setOpacity(alpha);
    } else {
        m_pendingOpacity = alpha;
    }
}

void FadingWindow::applyPendingOpacity()
{
    if (!m_pendingOpacity)
        return;
    if (QWindow* handle = windowHandle()) {
        handle->setOpacity(*m_pendingOpacity);
        m_pendingOpacity.reset();
    }
}

double FadingWindow::FadeVelocity() const
{
    return m_fadeTimer->FadeUpVelocity;
}

void FadingWindow::setFadeVelocity(double velocity)
{
    m_fadeTimer->FadeUpVelocity = velocity;
}

void FadingWindow::Show()
{
    show();
    m_fadeTimer->FadeUp();
}

void FadingWindow::ShowModal()
{
    m_fadeTimer->FadeUp();
    runModal(Qt::ApplicationModal);
}

void FadingWindow::ShowModalWithin(QWidget* parent)
{
    m_fadeTimer->FadeUp();
    attachTo(parent);
    runModal(Qt::WindowModal);
}

void FadingWindow::ShowWithin(QWidget* parent, int placement)
{
    Q_UNUSED(placement);
    m_fadeTimer->FadeUp();
    attachTo(parent);
    show();
}

void FadingWindow::MakeVisible()
{
    setTransparency(1.0f);
}

void FadingWindow::attachTo(QWidget* parent)
{
    if (!parent || parentWidget() == parent)
        return;
    // Reparenting a window drops its native window; keep the opacity.
    const float alpha = Transparency();
    const bool hadHandle = windowHandle() != nullptr;
    setParent(parent, windowFlags() | Qt::Window);
    if (hadHandle)
        setTransparency(alpha);
}

void FadingWindow::runModal(Qt::WindowModality modality)
{
    if (m_modalLoop)
        return;
    const Qt::WindowModality before = windowModality();
    if (isVisible() && before != modality)
        hide(); // modality only takes effect on a show
    setWindowModality(modality);
    show();
    QEventLoop loop;
    m_modalLoop = &loop;
    QPointer<FadingWindow> self(this);
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (!self)
        return;
    m_modalLoop = nullptr;
    setWindowModality(before);
}

bool FadingWindow::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool result = QMainWindow::event(event);
    switch (type) {
    case QEvent::WinIdChange:
    case QEvent::Show:
        applyPendingOpacity();
        break;
    case QEvent::Close:
        // No fade-out, and no fade step may touch a closed window.
        if (event->isAccepted())
            m_fadeTimer->stop();
        break;
    case QEvent::Hide:
        if (m_modalLoop)
            m_modalLoop->quit();
        break;
    default:
        break;
    }
    return result;
}
