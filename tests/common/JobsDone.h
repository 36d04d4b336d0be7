// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Job.h"

#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until every job has ended; false if some job is
// still running after three minutes.
bool jobsDone();
