// SPDX-License-Identifier: MIT
// Linked into a test (tavrel_test_job_windows), this has every job the test
// sets up shown in the program's own windows, which ask its questions, as
// the program's main window and batch have theirs (app/).
#include "jobs/Jobs.h"
#include "jobui/JobWindows.h"

#include <QCoreApplication>

namespace {
void showJobsInWindows()
{
    Jobs::setViews(&JobWindows::make);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(showJobsInWindows)
