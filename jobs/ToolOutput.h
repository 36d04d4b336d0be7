// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Reading what a tool prints on failure: ditto's and untar's lines (names in
// them escaped C-style, one line each, see protocol/ToolProtocol.h), and
// those of unzip, bsdtar, the shell and the file tools. Text only: the lines
// arrive here as the session decoded them, and a complaint keeps the tool's
// escapes, so that it stays one line of plain text.
namespace ToolOutput {
// Whether a line of output can start a complaint: it carries a tool's name or
// one of unzip's message heads, possibly glued to a progress line before it.
bool starts(QStringView line);
// Whether a line continues the one before it (tools indent their
// continuation lines).
bool continues(QStringView line);
// The first complaint among the lines that is not a mere summary or note,
// with its continuation lines joined to it; failing that, the last line.
QString first(const QStringList& lines);
} // namespace ToolOutput
