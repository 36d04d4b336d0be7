// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Job.h"
