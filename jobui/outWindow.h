// SPDX-License-Identifier: MIT
#pragma once

#include "base/TextField.h"

#include <QWidget>

// A job's hidden work list: what its counting tool printed and the total
// worked out from it, what its archiving or expanding tool printed and the
// items done. It is never shown; the job's windows (JobWindows) hand it what
// the job tells them, and it goes with the job's progress window.
class outWindow : public QWidget
{
    Q_OBJECT
public:
    explicit outWindow(QWidget* parent = nullptr);
    // The counting tool printed `text`; the total is now `total`.
    void showListing(const QString& text, int total);
    // The tool printed `text`; `itemsDone` as the job counts them.
    void showToolOutput(const QString& text, int itemsDone);
    // The tool's output was forgotten.
    void clearToolOutput();

    TextField EditField1; // output of the counting tool
    TextField EditField3; // its line count: the total
    TextField EditField4; // output of the archiving or expanding tool
    TextField EditField2; // its line count: the items done
};
