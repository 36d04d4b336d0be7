// SPDX-License-Identifier: MIT
#include "./Run.h"
#include "base/Name.h"
