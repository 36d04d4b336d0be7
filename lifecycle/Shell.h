// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>

#include <chrono>

// An interactive shell session in the manner tools are driven by the jobs:
// a line is either executed as the session's process, or typed into a
// running "sh" that reads the lines one after the other. Everything runs in
// "/", with the program's helpers first on PATH and the C locale, so the
// tools' output can be counted line by line.
class Shell : public QObject
{
    Q_OBJECT
public:
    explicit Shell(QObject* parent = nullptr);
    ~Shell() override;

    // How long the exit lets the tools of dropped sessions run on.
    static constexpr std::chrono::milliseconds kExitGrace{std::chrono::seconds(10)};
    // Lets the processes of dropped sessions end by themselves for `grace`
    // at most, then stops them as Stop() does. True when they all ended by
    // themselves. The exit does this with kExitGrace.
    static bool letDroppedFinish(std::chrono::milliseconds grace = kExitGrace);

    // Starts `command` as the session's process. "sh" starts a shell that
    // reads the lines given to Write; anything else is run by /bin/sh -c. A
    // process this replaces is not stopped: it runs on to its end.
    void Execute(const QString& command);
    // Passes text to the running process as if typed; a carriage return ends
    // a line. Lines typed into "sh" run one after the other.
    void Write(const QString& text);
    // Returns, and removes, all output the session's processes have printed
    // since the last call.
    QString ReadAll();
    bool IsRunning() const;
    qint64 PID() const;

    // Stops every process this session started, tools included, by ending
    // their process groups: SIGTERM now, SIGKILL 2 s later to what is left.
    // Each signal goes only to a group that is still the one started (see
    // ProcessGroups::isOurs). Used to cancel; the jobs never need it otherwise.
    // A typed line at work reports its tool's own status, which may be 0
    // when the tool completed its work as it stopped; the lines typed after
    // it never run.
    void Stop();

    // Number of typed lines and executed commands that have ended, and the
    // exit status of the last one.
    int endedCount() const { return m_ended; }
    int lastStatus() const { return m_lastStatus; }
    bool hasOutput() const { return !m_output.isEmpty(); }

    // The three ways lines are sent to a session.
    // Run: only when idle, "sh" and then the line; returns whether it was sent.
    bool run(const QString& line);
    // Type: "sh" when idle, then each line followed by a carriage return.
    void type(const QStringList& lines);
    // Start, then execute: "sh" when idle, then the line in any case.
    void startThenExecute(const QString& line);

signals:
    // New output is waiting for ReadAll.
    void outputArrived();
    // A typed line, or an executed command, has ended with this status; one
    // ended by a signal reports 128 + the signal's number, as sh's $? does.
    void ended(int status);

private:
    void onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status);
    void take(QByteArray data, bool final);
    void noteEnded(int status);
    // printf's format for the end-of-line marker, quoted for sh.
    QByteArray markerFormat() const;

    QPointer<QProcess> m_process;
    bool m_processIsShell = false;
    bool m_inputClosed = false; // a stopped typing sh reads no more lines
    struct Started
    {
        QPointer<QProcess> process;
        qint64 group = 0;        // its process group, which it leads
        quint64 leaderStart = 0; // its start time: tells its group from a later one of that number
    };
    QList<Started> m_all; // every process still running
    QByteArray m_pending; // output held back while a marker may be split
    QByteArray m_token;   // private per-session token
    QByteArray m_marker;  // end-of-line marker built from it
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QByteArray m_typed; // text of a line being typed, until its carriage return
    QByteArray m_output;
    int m_ended = 0;
    int m_lastStatus = 0;
};
