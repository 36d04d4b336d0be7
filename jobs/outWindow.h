// SPDX-License-Identifier: MIT
#pragma once

#include "base/TextField.h"
#include "lifecycle/Shell.h"

#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

// A job's hidden workbench: the session in which its archiving or expanding
// tool is typed and runs, the collection of that tool's output, the counts
// derived from it, and the one-second tick the job waits with.
class outWindow : public QWidget
{
    Q_OBJECT
public:
    explicit outWindow(QWidget* parent = nullptr);

    Shell* mShell = nullptr;
    int fileDone = 0;

    TextField EditField1; // output of the counting tool
    TextField EditField3; // its line count: the total
    TextField EditField4; // output of mShell
    TextField EditField2; // its line count: items done
    QTimer Timer1;        // 1000 ms tick
    QTimer Timer2;        // 250 ms output collection

    void zipCompress(const QString& options, const QString& name, const QString& extension,
                     const QString& folder);
    void otherCompress(const QString& options, const QString& name, const QString& extension,
                       const QString& folder);
    void otherDecompress(const QString& options, const QString& archiveName, const QString& folder);

    // Number of lines typed into mShell so far; the tool has ended once
    // mShell->endedCount() reaches it.
    int typedLines() const { return m_typed; }
    bool toolEnded() const { return m_toolEnded; }
    // Exit status of the tool, once it has ended.
    int toolStatus() const { return m_toolStatus; }
    // Ends the tool's process group, and the session's with it.
    void stopTool() { mShell->Stop(); }

    // Timer1 on with fileDone := 0; Timer1 off.
    void ticksOn();
    void ticksOff() { Timer1.stop(); }
    // Timer1 on, fileDone := 0, and resume once fileDone has reached n.
    QCoro::Task<> waitTicks(int n);
    // Timer2 on, if it is not yet; Timer2 off.
    void startCollecting();
    void stopCollecting() { Timer2.stop(); }
    // Resumes at the next collection of the tool's output: the next Timer2
    // tick, or the tool's end.
    QCoro::Task<> nextCollection();
    // Takes what the tool printed since the last collection.
    void collectRest() { Timer2_Action(); }

    // The counting tool's output, and the total worked out from its lines.
    void appendListing(const QString& text) { EditField1.Append(text); }
    int listingLines() const { return EditField1.LineCount(); }
    void setTotal(int items) { EditField3.SetText(QString::number(items)); }
    int total() const { return EditField3.Val(); }
    // The tool's output lines, and the items done worked out from them.
    int toolLines() const { return EditField4.LineCount(); }
    void setItemsDone(int items) { EditField2.SetText(QString::number(items)); }
    int itemsDone() const { return EditField2.Val(); }
    // The first complaint of the counting tool, of the archiving or
    // expanding tool.
    QString listingComplaint() const { return complaintIn(EditField1); }
    QString toolComplaint() const { return complaintIn(EditField4); }
    // Empties the tool's output before the tool runs again.
    void clearToolOutput()
    {
        EditField4.SetText({});
        EditField2.SetText({});
    }
    // Empties the four fields once the job's main loop is over.
    void clearFields();

signals:
    // The tool typed last has ended.
    void toolFinished();

private:
    void Open();
    void typeLines(const QStringList& lines);
    void Timer1_Action();
    void Timer2_Action();
    void mShell_Ended(int status);
    static QString complaintIn(const TextField& output);
    int m_typed = 0;
    bool m_toolEnded = false;
    int m_toolStatus = 0;
};
