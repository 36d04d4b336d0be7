// SPDX-License-Identifier: MIT
#include "appearance/Modal.h"
#include "base/Name.h"
