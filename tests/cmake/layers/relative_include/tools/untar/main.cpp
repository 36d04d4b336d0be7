// SPDX-License-Identifier: MIT
#include "./detail/../Local.h"
#include "detail/Entry.h"
