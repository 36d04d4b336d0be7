// SPDX-License-Identifier: MIT
#include "jobs/outWindow.h"

#include "jobs/Job.h"
#include "jobs/ToolRun.h"

outWindow::outWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outWindow"));
    setWindowTitle(QStringLiteral("out"));
    resize(334, 237);
}

void outWindow::follow(const Job* job, const ToolRun* tool)
{
    connect(job, &Job::listed, this, [this](const QString& text, int total) {
        EditField1.Append(text);
        EditField3.SetText(QString::number(total));
    });
    connect(tool, &ToolRun::collected, this, [this](const QString& text, int itemsDone) {
        EditField4.Append(text);
        EditField2.SetText(QString::number(itemsDone));
    });
    connect(tool, &ToolRun::cleared, this, [this] {
        EditField4.SetText({});
        EditField2.SetText({});
    });
}
