// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/ToolOutput.h"

#include <QString>

class TextField;

// What the user is told when a tool fails: its first real complaint, whole.
namespace Complaint {
// The complaint is read from the tool's lines by ToolOutput.
using ToolOutput::continues;
using ToolOutput::first;
using ToolOutput::starts;
// Makes a field note the lines a complaint may need, however long the output.
void noteIn(TextField& field);
// Breaks words too long for an alert's width so that the text wraps inside it.
QString wrappable(const QString& text);
} // namespace Complaint
