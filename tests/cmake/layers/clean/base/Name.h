// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/Protocol.h"
