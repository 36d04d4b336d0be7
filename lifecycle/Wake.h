// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

// Wakes a waiting coroutine once: after its period, or soon after the first
// poke(), whichever comes first. A signal awaited with qCoro is delivered
// queued, so one sent twice before the wait resumes would resume it twice; a
// Wake sends its own signal once, however often it is poked.
class Wake : public QObject
{
    Q_OBJECT
public:
    // The wait ends inside the wake's own signal: it is deleted only later.
    using Owned = QScopedPointer<Wake, QScopedPointerDeleteLater>;

    // A negative period: only a poke wakes it.
    explicit Wake(std::chrono::milliseconds period = std::chrono::milliseconds(-1));

    void poke();
    // Resumes once woken; at once when that has happened.
    QCoro::Task<> wait();

    // Waits `period`, or less once `sender` sends `signal`.
    template <typename T, typename Signal>
    static QCoro::Task<> sleepUnless(std::chrono::milliseconds period, T* sender, Signal signal)
    {
        const Owned wake(new Wake(period));
        QObject::connect(sender, signal, wake.data(), &Wake::poke);
        co_await wake->wait();
    }

signals:
    void woken();

private:
    void wakeUp();

    QTimer m_timer;
    bool m_woken = false;
};
