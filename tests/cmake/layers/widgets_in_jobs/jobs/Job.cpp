// SPDX-License-Identifier: MIT
#include "gui/Controls.h"
#include "jobui/JobWindows.h"

#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QtWidgets/QLabel>
#include <qwidget.h>
