// SPDX-License-Identifier: MIT
#include "jobs/Job.h"
