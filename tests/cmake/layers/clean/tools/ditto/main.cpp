// SPDX-License-Identifier: MIT
#include "protocol/Protocol.h"
#include "tools/common/Child.h"
