// SPDX-License-Identifier: MIT
#include "../base/Name.h"
