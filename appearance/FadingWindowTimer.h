// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QTimer>

class FadingWindow;

// The fade-in of one fading window: every 25 ms it raises the window's
// opacity by FadeUpVelocity until the window is fully opaque.
class FadingWindowTimer : public QTimer
{
    Q_OBJECT
public:
    explicit FadingWindowTimer(FadingWindow* window);

    double FadeUpVelocity = 0.25;

    FadingWindow* CallerWindow() const { return m_window; }

    // Starts (or goes on with) the fade-in from the window's current opacity.
    void FadeUp();

    // One fade step.
    void Action();

private:
    // The timer is a child of its window, so it lives exactly as long as the
    // window object; the guard only keeps a step from touching a window that
    // is being torn down.
    QPointer<FadingWindow> m_window;
};
