// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Names and paths written so that sh reads each as one literal word and the
// tool receiving it never takes it for an option.
namespace ShellForm {
// A name in shell form: a backslash before each blank and every other
// character that sh treats specially; a line break, which a backslash cannot
// protect, in single quotes. A name starting with "-" gets "./" in front so
// no tool reads it as an option. The empty name is ''.
QString name(const QString& name);
// A full path in shell form, every component as name() writes it, so that
// cutting name(fileName) off its end leaves the folder exactly.
QString path(const QString& absolutePath);
// unzip reads its archive operand's file name as a wildcard pattern; this
// writes the name so that it only matches itself.
QString unzipLiteral(const QString& name);
} // namespace ShellForm
