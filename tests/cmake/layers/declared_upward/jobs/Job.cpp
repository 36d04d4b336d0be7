// SPDX-License-Identifier: MIT
#include "jobui/JobWindows.h"
#include "lifecycle/Run.h"
