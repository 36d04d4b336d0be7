// SPDX-License-Identifier: MIT
#include "appearance/FadingWindow.h"

#include "appearance/FadingWindowTimer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <utility>

#if TAVREL_X11_FLUSH
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

// Sets the opacity and makes sure the window system gets it now. On X11 the
// opacity is a property of the window that Qt only queues on its connection;
// the queue goes out when Qt next handles an event from the server, and
// nothing may come (no pointer over the window, no repaint), so a fade step
// or a stored setting would stay unseen. Flushing sends the queue without
// waiting for an answer.
void sendOpacity(QWindow* window, float alpha)
{
    window->setOpacity(alpha);
#if TAVREL_X11_FLUSH
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection())
            xcb_flush(connection);
    }
#endif
}
} // namespace

FadingWindow::FadingWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    // Alpha 0 before anything else, so a subclass can set its own starting
    // opacity while it builds itself.
    setTransparency(0.0f);
    m_fadeTimer = new FadingWindowTimer(this);
}

FadingWindow::~FadingWindow() = default;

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
        sendOpacity(handle, alpha);
    } else {
        m_pendingOpacity = alpha;
    }
}

bool FadingWindow::opacityIsApplied()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void FadingWindow::applyPendingOpacity()
{
    if (!m_pendingOpacity)
        return;
    if (QWindow* handle = windowHandle()) {
        sendOpacity(handle, *m_pendingOpacity);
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
    showModal(Qt::ApplicationModal);
}

void FadingWindow::ShowModalWithin(QWidget* parent)
{
    m_fadeTimer->FadeUp();
    attachTo(parent);
    showModal(Qt::WindowModal);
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

void FadingWindow::showModal(Qt::WindowModality modality)
{
    if (m_modalityBefore)
        return;
    const Qt::WindowModality before = windowModality();
    if (isVisible() && before != modality)
        hide(); // modality only takes effect on a show
    setWindowModality(modality);
    show();
    if (isVisible())
        m_modalityBefore = before; // given back when the window is hidden
    else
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
        // The modal show ends with the window's show.
        if (m_modalityBefore)
            setWindowModality(*std::exchange(m_modalityBefore, std::nullopt));
        break;
    default:
        break;
    }
    return result;
}
