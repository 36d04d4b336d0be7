// SPDX-License-Identifier: MIT
#include "lifecycle/Wake.h"

#include <qcoro/qcorosignal.h>

Wake::Wake(std::chrono::milliseconds period)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Wake::wakeUp);
    if (period.count() >= 0)
        m_timer.start(period);
}

void Wake::poke()
{
    // From the event loop, never from inside the sender's own signal.
    if (!m_woken)
        m_timer.start(0);
}

void Wake::wakeUp()
{
    if (m_woken)
        return;
    m_woken = true;
    emit woken();
}

QCoro::Task<> Wake::wait()
{
    if (!m_woken)
        co_await qCoro(this, &Wake::woken);
}
