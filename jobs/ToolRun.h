// SPDX-License-Identifier: MIT
#pragma once

#include "base/TextField.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

class Shell;

// One job's archiving or expanding tool at work: the lines that start it,
// typed into a session of its own; its output, collected as it arrives (and
// every kCollectEvery, the pace of the job's recounts); the items it has
// done, as a number; its end and its exit status. Of the output only the
// line count, its bounded start and end and the complaints are kept. The
// job follows it; the progress window never sees it.
class ToolRun : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCollectEvery{250};

    explicit ToolRun(QObject* parent = nullptr);
    ~ToolRun() override;

    // Types `lines` (the change of folder, then the tool) into the session;
    // the tool has ended once the last of them has.
    void start(const QStringList& lines);
    // Ends the tool's process group, and the session's with it.
    virtual void stop();
    bool ended() const { return m_ended; }
    // Exit status of the tool, once it has ended.
    int status() const { return m_status; }

    // Collection on, if it is not yet; off.
    void startCollecting();
    void stopCollecting() { m_collect.stop(); }
    // Resumes at the next collection of the tool's output: the next tick of
    // the collection, or the tool's end (its last lines collected).
    QCoro::Task<> nextCollection();
    // Takes what the tool printed since the last collection.
    void collectRest();

    // The tool's output lines, and the items done worked out from them.
    int lines() const { return m_output.LineCount(); }
    int itemsDone() const { return m_itemsDone; }
    void setItemsDone(int items);
    // The first complaint the tool printed.
    QString complaint() const;
    // Forgets the output before the tool runs again.
    void clearOutput();
    // The first complaint among the lines of a tool's output.
    static QString complaintIn(const TextField& output);

signals:
    // The tool typed last has ended.
    void finished();
    // Output was collected; the items done are as the job last set them.
    void collected(const QString& text, int itemsDone);
    // The output was forgotten.
    void cleared();

protected:
    // Where the lines go and the output comes from; a stand-in for the tests
    // plays recorded output instead.
    virtual void typeLines(const QStringList& lines);
    // How many lines the session has ended so far, all runs together.
    virtual int linesEnded() const;
    virtual QString takeOutput();
    // The session has ended a line with `status`; `all` when nothing more of
    // it runs.
    void lineEnded(int endedLines, int status, bool all);

private:
    Shell* m_shell = nullptr;
    QTimer m_collect;
    TextField m_output;
    int m_typed = 0;
    int m_itemsDone = 0;
    bool m_ended = false;
    int m_status = 0;
};
