// SPDX-License-Identifier: MIT
#pragma once

#include "lifecycle/SignalOrGone.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

// The one way the program waits for a window: a coroutine awaits a signal of
// it (Modal::signalOrGone, which also ends when the window is destroyed), and
// the event loop runs on. No window runs an event loop of its own, so a
// question never resumes other coroutines on its stack.
namespace Modal {

using Await::signalOrGone;

// Completes once `window` is no longer shown (hidden, closed or destroyed);
// at once when it is not shown now.
inline QCoro::Task<> hidden(QWidget* window)
{
    const QPointer<QWidget> shown(window);
    while (shown && shown->isVisible()) {
        QWindow* handle = shown->windowHandle();
        if (!handle)
            co_return;
        co_await signalOrGone(handle, &QWindow::visibleChanged);
    }
}

} // namespace Modal
