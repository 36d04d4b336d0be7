// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
