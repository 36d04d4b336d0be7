// SPDX-License-Identifier: MIT
#include "lifecycle/Run.h"
#include "protocol/Protocol.h"

#include <QObject>
#include <QtCore/QString>
#include <QtGlobal>
