// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Tells when the last job of the run has been disposed of.
class JobTracker : public QObject
{
    Q_OBJECT
signals:
    void lastJobDisposed();
};
