// SPDX-License-Identifier: MIT
#pragma once

#include <QTest>
#include <QTimer>
#include <QWidget>

// Starts the modal show of `w` with `startModal`, which returns at once, and
// runs `whileOpen` from the event loop once the window is up. A failing step
// must not leave the window up: it closes after 30 s.
template <typename Start, typename F> void runModal(QWidget* w, Start startModal, F whileOpen)
{
    QTimer::singleShot(30000, w, &QWidget::close);
    QTimer::singleShot(0, w, [w, whileOpen] {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        whileOpen();
    });
    startModal();
}
