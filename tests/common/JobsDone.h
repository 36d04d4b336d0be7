// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Job.h"

#include <QDeadlineTimer>
#include <QTest>

#include <chrono>

// The tick the tests' jobs wait, in the tests' own process and in the
// program they start (runAsProgram): short, so that a test takes the time of
// its tools rather than of the pauses between a job's steps. The program's
// own one-second tick is run end to end by a few cases of tst_jobs and by
// the tests that start the built program itself (tst_stop,
// tst_singleinstance).
inline constexpr std::chrono::milliseconds kTestTick{50};

// Runs the event loop until every job has ended; false if some job is
// still running after three minutes.
bool jobsDone();
