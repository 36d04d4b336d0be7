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
void startTool(QProcess& process, const QString& program, const QStringList& args,
               const ToolOptions& options = {});
ToolResult finishTool(QProcess& process);
ToolResult runTool(const QString& program, const QStringList& args,
                   const ToolOptions& options = {});

// A tool's output as lines, without the last one's line break.
QByteArrayList toolLines(const QByteArray& text);

// Two PATHs for a tool under test: one where the real pigz, igzip and lbzip2
// sit behind scripts that note each start (with its process ID, which exec
// keeps) in a log, and one where none of them is found.
class ParallelTools
{
public:
    bool create(const QString& root);

    QString path(bool parallel) const { return parallel ? m_parallel : m_none; }

    // The starts noted since the last take(), as "PID NAME ARGS".
    QByteArrayList starts() const;

    // The same without the process IDs, and forgotten.
    QByteArrayList take() const;

private:
    QString m_parallel;
    QString m_none;
    QString m_log;
};
