// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>
#include <QStringView>

class TextField;

// What the user is told when a tool fails: its first real complaint, whole.
namespace Complaint {
// Whether a line of output can start a complaint: it carries a tool's name or
// one of unzip's message heads, possibly glued to a progress line before it.
bool starts(QStringView line);
// Whether a line continues the one before it (tools indent their
// continuation lines).
bool continues(QStringView line);
// The first complaint among the lines that is not a mere summary or note,
// with its continuation lines joined to it; failing that, the last line.
QString first(const QStringList& lines);
// Makes a field note the lines a complaint may need, however long the output.
void noteIn(TextField& field);
// Breaks words too long for an alert's width so that the text wraps inside it.
QString wrappable(const QString& text);
} // namespace Complaint
