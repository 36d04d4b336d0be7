// SPDX-License-Identifier: MIT
#include "net/Http.h"
