// SPDX-License-Identifier: MIT
#include "common/JobsDone.h"

#include "jobs/Job.h"

#include <QDeadlineTimer>
#include <QTest>

bool jobsDone()
{
    QDeadlineTimer deadline(180000);
    while (Job::liveJobs() > 0 && !deadline.hasExpired())
        QTest::qWait(50);
    return Job::liveJobs() == 0;
}
