// SPDX-License-Identifier: MIT
#include "gui/Controls.h"
#include "lifecycle/Run.h"
#include "protocol/Protocol.h"
