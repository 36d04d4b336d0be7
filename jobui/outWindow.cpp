// SPDX-License-Identifier: MIT
#include "jobui/outWindow.h"

// Gathers tool output piece by piece beside counts that the caller works out; nothing here counts
// lines.
outWindow::outWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outWindow"));
    setWindowTitle(QStringLiteral("out"));
    resize(334, 237);
}

void outWindow::showListing(const QString& text, int total)
{
    EditField1.Append(text);
    EditField3.SetText(QString::number(total));
}

void outWindow::showToolOutput(const QString& text, int itemsDone)
{
    EditField4.Append(text);
    // Replaces the earlier count, so `itemsDone` is the running figure, not an increment.
    EditField2.SetText(QString::number(itemsDone));
}

// Leaves the listing and its total as they are.
void outWindow::clearToolOutput()
{
    EditField4.SetText({});
    EditField2.SetText({});
}
