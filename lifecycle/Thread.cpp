// SPDX-License-Identifier: MIT
#include "lifecycle/Thread.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

// Runs the body as a coroutine and reports its end through finished().
void Thread::Start()
{
    m_running = true;
    QPointer<Thread> self(this);
    QCoro::connect(Run(), this, [self] {
        if (!self)
            return;
        // Cleared before the signal, so slots of finished() already see IsRunning() false.
        self->m_running = false;
        emit self->finished();
    });
}

QCoro::Task<> Thread::Sleep(std::chrono::milliseconds ms)
{
    co_await QCoro::sleepFor(ms);
}
