// SPDX-License-Identifier: MIT
#pragma once

#include "base/TextField.h"

#include <QWidget>

class Job;
class ToolRun;

// A job's hidden work list: what its counting tool printed and the total
// worked out from it, what its archiving or expanding tool printed and the
// items done. It is never shown; it follows the job and its tool run, and
// goes with the job's progress window.
class outWindow : public QWidget
{
    Q_OBJECT
public:
    explicit outWindow(QWidget* parent = nullptr);
    // Follows `job`'s counting and `tool`'s output from now on.
    void follow(const Job* job, const ToolRun* tool);

    TextField EditField1; // output of the counting tool
    TextField EditField3; // its line count: the total
    TextField EditField4; // output of the archiving or expanding tool
    TextField EditField2; // its line count: the items done
};
