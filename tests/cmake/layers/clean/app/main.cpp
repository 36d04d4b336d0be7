// SPDX-License-Identifier: MIT
#include "jobs/Job.h"
#include "jobui/JobWindows.h"
#include "lifecycle/Run.h"

#include <QLocalSocket>
#include <QWidget>
