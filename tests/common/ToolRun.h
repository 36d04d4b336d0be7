// SPDX-License-Identifier: MIT
#pragma once

// Running a command-line tool to its end from a test, and the parallel
// compressors a helper tool may find on its PATH.

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>

struct ToolResult
{
    bool finished = false; // ended by itself, not by a signal or the time limit
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

struct ToolOptions
{
    QString cwd;                 // where it runs; empty: here
    QString path;                // its PATH; null: ours
    std::function<void()> setup; // runs in the child between fork and exec
};

// Starts a tool; finishTool() waits for it. Two of them may run side by side.
inline void startTool(QProcess& process, const QString& program, const QStringList& args,
                      const ToolOptions& options = {})
{
    if (!options.cwd.isEmpty())
        process.setWorkingDirectory(options.cwd);
    if (!options.path.isNull()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), options.path);
        process.setProcessEnvironment(environment);
    }
    if (options.setup)
        process.setChildProcessModifier(options.setup);
    process.start(program, args);
}

inline ToolResult finishTool(QProcess& process)
{
    ToolResult result;
    // Generous; only there so that a hang fails the test instead of stalling it.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline ToolResult runTool(const QString& program, const QStringList& args,
                          const ToolOptions& options = {})
{
    QProcess process;
    startTool(process, program, args, options);
    return finishTool(process);
}

// A tool's output as lines, without the last one's line break.
inline QByteArrayList toolLines(const QByteArray& text)
{
    QByteArrayList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Two PATHs for a tool under test: one where the real pigz, igzip and lbzip2
// sit behind scripts that note each start (with its process ID, which exec
// keeps) in a log, and one where none of them is found.
class ParallelTools
{
public:
    bool create(const QString& root)
    {
        m_parallel = root + QStringLiteral("/parallel");
        m_none = root + QStringLiteral("/none");
        m_log = root + QStringLiteral("/starts.log");
        if (!QDir().mkpath(m_parallel) || !QDir().mkpath(m_none))
            return false;
        for (const QString& name :
             {QStringLiteral("pigz"), QStringLiteral("igzip"), QStringLiteral("lbzip2")}) {
            const QString real = QStandardPaths::findExecutable(name);
            if (real.isEmpty())
                return false;
            QFile script(m_parallel + QLatin1Char('/') + name);
            const QString text =
                QStringLiteral("#!/bin/sh\necho \"$$ %1 $*\" >> '%2'\nexec '%3' \"$@\"\n")
                    .arg(name, m_log, real);
            if (!script.open(QIODevice::WriteOnly) || script.write(text.toUtf8()) < 0 ||
                !script.setPermissions(script.permissions() | QFileDevice::ExeOwner))
                return false;
        }
        return true;
    }

    QString path(bool parallel) const { return parallel ? m_parallel : m_none; }

    // The starts noted since the last take(), as "PID NAME ARGS".
    QByteArrayList starts() const
    {
        QFile log(m_log);
        return log.open(QIODevice::ReadOnly) ? toolLines(log.readAll()) : QByteArrayList();
    }

    // The same without the process IDs, and forgotten.
    QByteArrayList take() const
    {
        QByteArrayList commands;
        for (const QByteArray& start : starts())
            commands << start.mid(start.indexOf(' ') + 1);
        QFile::remove(m_log);
        return commands;
    }

private:
    QString m_parallel;
    QString m_none;
    QString m_log;
};
