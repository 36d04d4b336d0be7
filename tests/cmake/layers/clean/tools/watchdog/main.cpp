// SPDX-License-Identifier: MIT
#include "lifecycle/Watchdog.h"
