// SPDX-License-Identifier: MIT
#include "common/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcessEnvironment>
#include <QStandardPaths>

void startTool(QProcess& process, const QString& program, const QStringList& args,
               const ToolOptions& options)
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

ToolResult finishTool(QProcess& process)
{
    ToolResult result;
    // Generous (reading a 4 GiB archive back on a busy machine takes minutes);
    // only there so that a hang fails the test instead of stalling it.
    if (!process.waitForFinished(300000)) {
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

ToolResult runTool(const QString& program, const QStringList& args, const ToolOptions& options)
{
    QProcess process;
    startTool(process, program, args, options);
    return finishTool(process);
}

QByteArrayList toolLines(const QByteArray& text)
{
    QByteArrayList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

bool ParallelTools::create(const QString& root)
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

QByteArrayList ParallelTools::starts() const
{
    QFile log(m_log);
    return log.open(QIODevice::ReadOnly) ? toolLines(log.readAll()) : QByteArrayList();
}

QByteArrayList ParallelTools::take() const
{
    QByteArrayList commands;
    for (const QByteArray& start : starts())
        commands << start.mid(start.indexOf(' ') + 1);
    QFile::remove(m_log);
    return commands;
}
