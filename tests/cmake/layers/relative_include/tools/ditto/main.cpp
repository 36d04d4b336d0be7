// SPDX-License-Identifier: MIT
#include "../common/Child.h"
