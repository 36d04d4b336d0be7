// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>

// A cooperative thread: its body is a coroutine on the event loop, so only
// one OS thread runs the program's logic and nothing needs a lock. A body
// waits by awaiting a signal or a timer, never by spinning.
class Thread : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the body; returns at its first wait.
    void Start();
    bool IsRunning() const { return m_running; }

signals:
    void finished();

protected:
    virtual QCoro::Task<> Run() = 0;
    static QCoro::Task<> Sleep(std::chrono::milliseconds ms);

private:
    bool m_running = false;
};
