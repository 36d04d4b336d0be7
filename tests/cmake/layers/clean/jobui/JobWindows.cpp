// SPDX-License-Identifier: MIT
#include "gui/Controls.h"
#include "jobs/Job.h"

#include <QGuiApplication>
#include <QWidget>
