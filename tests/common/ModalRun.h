// SPDX-License-Identifier: MIT
#pragma once

#include <QTest>
#include <QTimer>
#include <QWidget>

// Runs `whileOpen` once the modal loop of `w` is running, after `startModal`
// has started that loop; returns when the loop has ended. A failing step
// must not leave the test waiting in the loop: the window closes after 30 s.
template <typename Start, typename F> void runModal(QWidget* w, Start startModal, F whileOpen)
{
    QTimer::singleShot(30000, w, &QWidget::close);
    QTimer::singleShot(0, w, [w, whileOpen] {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        whileOpen();
    });
    startModal();
}
