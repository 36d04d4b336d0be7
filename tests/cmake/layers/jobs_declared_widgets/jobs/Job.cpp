// SPDX-License-Identifier: MIT
#include "lifecycle/Run.h"

#include <QObject>
#include <QWidget>
