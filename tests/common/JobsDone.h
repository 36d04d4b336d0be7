// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Job.h"

#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until every job has ended; false if some job is
// still running after three minutes.
inline bool jobsDone()
{
    QDeadlineTimer deadline(180000);
    while (Job::liveJobs() > 0 && !deadline.hasExpired())
        QTest::qWait(50);
    return Job::liveJobs() == 0;
}
