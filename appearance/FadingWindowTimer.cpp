// SPDX-License-Identifier: MIT
#include "appearance/FadingWindowTimer.h"

#include "appearance/FadingWindow.h"

FadingWindowTimer::FadingWindowTimer(FadingWindow* window) : QTimer(window), m_window(window)
{
    stop();
    FadeUpVelocity = 0.25;
    // Steps are counted against the clock (0.25 every 25 ms), so coarse
    // timer slack would stretch the fade.
    setTimerType(Qt::PreciseTimer);
    setInterval(25);
    setSingleShot(false);
    connect(this, &QTimer::timeout, this, &FadingWindowTimer::Action);
}

void FadingWindowTimer::FadeUp()
{
    start();
}

void FadingWindowTimer::Action()
{
    // A window closed (or hidden) before its fade-in ended is left alone.
    if (!m_window || !m_window->isVisible()) {
        stop();
        return;
    }
    if (m_window->Transparency() < 1.0f) {
        // The sum is formed in double precision and stored as the window
        // system's single-precision alpha; the setter clamps it to 1.
        m_window->setTransparency(
            static_cast<float>(double(m_window->Transparency()) + FadeUpVelocity));
    } else {
        stop();
    }
}
