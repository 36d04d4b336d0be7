// SPDX-License-Identifier: MIT
#pragma once

#include "base/FileName.h"

#include <QList>
#include <QTest>

#include <utility>

// Names that shells, tools and text encodings would misread: the one table
// every test of names draws its rows from. A name given as bytes that are not
// UTF-8 is carried the way the program carries it (FileName).
QList<std::pair<const char*, QString>> hostileNameList();

// The table as the test data of a data-driven test: one column, "name".
void hostileNames();

// For each name, a sibling that a reading of the name as a pattern, or with
// its odd bytes dropped, would pick up instead.
QString decoyOf(const QString& name);
