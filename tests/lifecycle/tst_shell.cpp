// SPDX-License-Identifier: MIT
#include "lifecycle/Shell.h"
#include "lifecycle/Watchdog.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Gathers a session's output until `done` holds or the time is up.
template <typename Done> QString collect(Shell& shell, Done done, int ms = 20000)
{
    QString out;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        out += shell.ReadAll();
        if (done(out))
            break;
        QTest::qWait(20);
    }
    return out + shell.ReadAll();
}

// A zombie has ended: it only waits for a parent to collect it, which an
// orphan whose new parent never reaps (a container's first process, say)
// may wait for long.
bool alive(qint64 pid)
{
    ProcessGroups::Status st;
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 &&
           !(ProcessGroups::readStat(static_cast<pid_t>(pid), st) && st.state == 'Z');
}

// One process, known by its number and start time, so that a number handed
// on to a later process is not taken for it.
struct Proc
{
    qint64 pid = 0;
    quint64 start = 0;

    static Proc of(qint64 pid) { return {pid, ProcessGroups::startTime(static_cast<pid_t>(pid))}; }
    // Runs: exists, is the same process, and has not ended as a zombie.
    bool running() const
    {
        ProcessGroups::Status st;
        return ProcessGroups::readStat(static_cast<pid_t>(pid), st) && st.startTime == start &&
               st.state != 'Z' && st.state != 'X';
    }
    void kill() const
    {
        if (start != 0 && running())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

// The first child of a process (the tool a session's sh runs); 0 while none.
qint64 firstChild(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    return f.read(4096).split(' ').value(0).trimmed().toLongLong();
}

// Lets the event loop run until `done` holds or the time is up.
template <typename Done> bool waitUntil(Done done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// A /proc/<pid>/stat line of process 4242 in group 4300 and session 4100,
// started at tick 987654.
QByteArray statLine(const QByteArray& name)
{
    return "4242 (" + name +
           ") S 1 4300 4100 34816 4300 4194304 120 0 0 0 0 0 0 0 20 0 1 0 987654 8523776 200 "
           "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

// The test program, run again in the part of the program that a test kills
// or lets end (TAVREL_SHELL_TEST_PROGRAM names the case):
//   killed-run, killed-type, killed-dropped: a session's tool runs "sleep
//     300"; the program waits to be killed;
//   exit-dropped, exit-kept: a session's line sleeps 2 s (the tool), then
//     writes "done" into TAVREL_SHELL_TEST_FILE; the program drops the
//     session, or keeps it, and ends normally at once.
//   exit-stuck: a dropped session's tool ignores SIGTERM and sleeps 300 s;
//     the program lets it finish for half a second, as main() does at exit.
// Once the tool runs it prints "tool PID START" and "watchdog PID START".
int runAsProgram(int argc, char** argv, const QByteArray& mode)
{
    QCoreApplication app(argc, argv);
    auto* shell = new Shell;
    QString line = mode.startsWith("killed") ? QStringLiteral("sleep 300")
                                             : QStringLiteral("sleep 2; echo done > ") +
                                                   qEnvironmentVariable("TAVREL_SHELL_TEST_FILE");
    if (mode == "exit-stuck")
        line = QStringLiteral("trap '' TERM; sleep 300");
    if (mode.endsWith("type"))
        shell->type({line});
    else
        shell->run(line);
    qint64 tool = 0;
    if (!waitUntil([&] { return (tool = firstChild(shell->PID())) > 0; }))
        return 3;
    const pid_t watchdog = Watchdog::processId();
    std::printf("tool %lld %llu\nwatchdog %d %llu\n", tool,
                static_cast<unsigned long long>(ProcessGroups::startTime(static_cast<pid_t>(tool))),
                static_cast<int>(watchdog),
                static_cast<unsigned long long>(ProcessGroups::startTime(watchdog)));
    std::fflush(stdout);
    if (mode.endsWith("dropped") || mode.endsWith("stuck"))
        delete shell;
    if (mode.startsWith("killed"))
        return app.exec(); // until killed
    if (mode.endsWith("stuck"))
        return Shell::letDroppedFinish(std::chrono::milliseconds(500)) ? 4 : 0;
    return 0; // "kept" leaves its session open at exit
}

// Starts the test program in the given case and reads the processes it names.
// The start times come from the program, while both processes surely run.
bool startProgram(QProcess& program, const QString& mode, Proc& tool, Proc& watchdog,
                  const QString& file = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_SHELL_TEST_PROGRAM"), mode);
    env.insert(QStringLiteral("TAVREL_SHELL_TEST_FILE"), file);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {});
    QDeadlineTimer deadline(20000);
    while (!(tool.pid && watchdog.pid) && !deadline.hasExpired()) {
        if (!program.canReadLine() && !program.waitForReadyRead(100))
            continue;
        const QList<QByteArray> words = program.readLine(256).trimmed().split(' ');
        const Proc named{words.value(1).toLongLong(), words.value(2).toULongLong()};
        if (words.value(0) == "tool")
            tool = named;
        else if (words.value(0) == "watchdog")
            watchdog = named;
    }
    return tool.start > 0 && watchdog.start > 0;
}
} // namespace

class TestShell : public QObject
{
    Q_OBJECT
private slots:
    void runsInRootWithHelpersOnPath()
    {
        Shell shell;
        QVERIFY(shell.run(QStringLiteral("pwd; command -v ditto")));
        QVERIFY(shell.IsRunning());
        QVERIFY(shell.PID() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
        QCOMPARE(shell.PID(), 0);
        const QStringList lines = shell.ReadAll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("/"));
        QCOMPARE(lines.value(1), qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/ditto"));
    }

    void runIsSkippedOnABusySession()
    {
        QTemporaryDir dir;
        Shell shell;
        QVERIFY(shell.run(QStringLiteral("sleep 1")));
        const QString marker = dir.filePath(QStringLiteral("ran"));
        QVERIFY(!shell.run(QStringLiteral("touch ") + marker));
        QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
        // A line run now ends after anything the session might still hold:
        // once it has ended, the refused line has not run.
        QSignalSpy ended(&shell, &Shell::ended);
        QVERIFY(shell.run(QStringLiteral("true")));
        QVERIFY(ended.wait(20000));
        QVERIFY(!QFile::exists(marker));
    }

    void typedLinesRunInTurnInOneShell()
    {
        QTemporaryDir dir;
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        shell.type(
            {QStringLiteral("cd ") + dir.path(), QStringLiteral("sleep 0.3; echo first > f")});
        // Typed while the first tool still runs: queued behind it, in its folder.
        shell.type({QStringLiteral("cat f"), QStringLiteral("echo second")});
        const QString out = collect(shell, [](const QString& o) { return o.contains("second"); });
        QCOMPARE(out, QStringLiteral("first\nsecond\n"));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 4, 20000);
        QVERIFY(shell.IsRunning()); // the sh stays, waiting for more lines
    }

    void endOfEachTypedLineIsReportedWithItsStatus()
    {
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        shell.type({QStringLiteral("true"), QStringLiteral("sh -c 'exit 3'"),
                    QStringLiteral("ls /no/such/folder")});
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 20000);
        QCOMPARE(ended.at(0).at(0).toInt(), 0);
        QCOMPARE(ended.at(1).at(0).toInt(), 3);
        QCOMPARE(ended.at(2).at(0).toInt(), 2);
        // The error message is output like any other; the end reports are not.
        const QString out = shell.ReadAll();
        QVERIFY(out.contains(QStringLiteral("No such file")));
        QCOMPARE(out.count(QLatin1Char('\n')), 1);
    }

    void executedCommandReportsItsStatus()
    {
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        QVERIFY(shell.run(QStringLiteral("exit 7")));
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.last().at(0).toInt(), 7);
        QCOMPARE(shell.lastStatus(), 7);
    }

    void toolsCannotReadTypedLines()
    {
        QTemporaryDir dir;
        Shell shell;
        // cat would swallow the next line if it could read the session's input.
        shell.type({QStringLiteral("cat; echo cat-done"), QStringLiteral("echo next-line-ran")});
        const QString out =
            collect(shell, [](const QString& o) { return o.contains("next-line-ran"); });
        QCOMPARE(out, QStringLiteral("cat-done\nnext-line-ran\n"));
    }

    void outputIsNeitherLostNorReadTwice()
    {
        Shell shell;
        shell.type({QStringLiteral("seq 1 50000"), QStringLiteral("echo err >&2")});
        QString all;
        QDeadlineTimer deadline(30000);
        while (!all.endsWith(QStringLiteral("err\n")) && !deadline.hasExpired()) {
            all += shell.ReadAll();
            QTest::qWait(1);
        }
        QStringList expected;
        for (int i = 1; i <= 50000; ++i)
            expected << QString::number(i);
        expected << QStringLiteral("err");
        QCOMPARE(all, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(shell.ReadAll(), QString());
    }

    // A tool that prints as fast as it can refills the pipe while it is
    // read: what arrives at one time is still at most about a megabyte.
    void outputOfAFastToolArrivesInBoundedPieces()
    {
        Shell shell;
        const QByteArray line(99, 'x');
        const qsizetype lines = 80000;
        shell.run(QStringLiteral("yes %1 | head -n %2").arg(QString::fromLatin1(line)).arg(lines));
        qsizetype largest = 0;
        qsizetype total = 0;
        bool same = true;
        connect(&shell, &Shell::outputArrived, this, [&] {
            const QString piece = shell.ReadAll();
            largest = qMax(largest, piece.size());
            total += piece.size();
            same = same && piece.count(QLatin1Char('x')) == piece.size() - piece.count('\n');
        });
        QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 30000);
        QCOMPARE(total, lines * (line.size() + 1));
        QVERIFY(same);
        QVERIFY2(largest <= (1 << 20) + 65536, qPrintable(QString::number(largest)));
    }

    void aReplacedProcessRunsToItsEnd()
    {
        QTemporaryDir dir;
        const QString done = dir.filePath(QStringLiteral("done"));
        Shell shell;
        shell.Execute(QStringLiteral("sleep 0.5; touch ") + done);
        const qint64 first = shell.PID();
        shell.Execute(QStringLiteral("true"));
        QVERIFY(shell.PID() != first);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 20000);
    }

    void aDroppedSessionsToolFinishes()
    {
        QTemporaryDir dir;
        const QString done = dir.filePath(QStringLiteral("done"));
        qint64 pid = 0;
        {
            Shell shell;
            shell.type({QStringLiteral("sleep 0.5; seq 1 100000; touch ") + done});
            QTRY_VERIFY(shell.PID() > 0);
            pid = shell.PID();
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 20000);
    }

    void stopEndsTheToolAndItsShell()
    {
        QTemporaryDir dir;
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        shell.type({QStringLiteral("sleep 30 & echo $! > ") + dir.filePath("pid") +
                    QStringLiteral("; wait")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile(dir.filePath("pid")).size() > 0, 20000);
        QFile f(dir.filePath("pid"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 sleeper = f.readAll().trimmed().toLongLong();
        QVERIFY(alive(sleeper));
        shell.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(sleeper), 20000);
        QVERIFY(ended.count() >= 1);
    }

    // Stopped, a typed line reports its tool's own end: a tool that
    // completes its work as it stops reports 0, so that its caller knows the
    // result is whole. No line typed after it runs.
    void stopReportsTheToolsOwnEnd_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("status");
        QTest::newRow("a tool that completes as it stops")
            << "sh -c 'trap \"sleep 0.3; exit 0\" TERM; touch STARTED; sleep 30 & wait'" << 0;
        // The mark is made by the tool itself: a stop that came between a
        // mark made by the line and the tool's start would end no tool.
        QTest::newRow("a tool ended by the stop") << "sh -c 'touch STARTED; exec sleep 30'" << 143;
    }
    void stopReportsTheToolsOwnEnd()
    {
        QFETCH(QString, tool);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString started = dir.filePath(QStringLiteral("started"));
        const QString after = dir.filePath(QStringLiteral("after"));
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        shell.type(
            {tool.replace(QLatin1String("STARTED"), started), QStringLiteral("touch ") + after});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        shell.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 20000);
        QCOMPARE(ended.first().first().toInt(), status);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
        QVERIFY(!QFile::exists(after));
    }

    void aProcessEndedBySignalReportsTheSignal_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::newRow("a run line whose sh is killed") << false << "kill -KILL $$" << 137;
        QTest::newRow("a run line whose sh is interrupted") << false << "kill -INT $$" << 130;
        QTest::newRow("a run line whose sh is terminated") << false << "kill -TERM $$" << 143;
        QTest::newRow("a run line whose tool is killed") << false << "sh -c 'kill -KILL $$'" << 137;
        QTest::newRow("a typed line whose tool is killed")
            << true << "sh -c 'kill -KILL $$'" << 137;
        QTest::newRow("a typed line whose tool is interrupted")
            << true << "sh -c 'kill -INT $$'" << 130;
        QTest::newRow("a typing sh that is killed") << true << "kill -KILL $$" << 137;
    }

    void aProcessEndedBySignalReportsTheSignal()
    {
        QFETCH(bool, typed);
        QFETCH(QString, line);
        QFETCH(int, status);
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        if (typed)
            shell.type({line});
        else
            QVERIFY(shell.run(line));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(ended.at(0).at(0).toInt(), status);
        QCOMPARE(shell.lastStatus(), status);
    }

    void statusFieldsAreReadAfterTheCommandName_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        const QByteArray plain = statLine("sleep");
        QTest::newRow("a plain command name") << plain << true;
        QTest::newRow("a name with blanks and parentheses") << statLine("a) S 1 2 3 (b") << true;
        QTest::newRow("a name with a line break that ends in a parenthesis")
            << statLine("x\n)") << true;
        QTest::newRow("a line cut before the start time")
            << plain.left(plain.indexOf(" 987654")) << false;
        QTest::newRow("a line without a command name") << QByteArray("4242 S 1 4300 4100") << false;
        QTest::newRow("an empty text") << QByteArray() << false;
    }

    void statusFieldsAreReadAfterTheCommandName()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        ProcessGroups::Status st;
        QCOMPARE(ProcessGroups::parseStat({text.constData(), size_t(text.size())}, st), read);
        if (!read)
            return;
        QCOMPARE(st.pid, 4242);
        QCOMPARE(st.state, 'S');
        QCOMPARE(st.group, 4300);
        QCOMPARE(st.session, 4100);
        QCOMPARE(st.startTime, 987654u);
    }

    void statusOfARealProcessWhoseNameLooksLikeFields()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("t) R 1 2 3 (u"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess p;
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(program, {QStringLiteral("30")});
        QVERIFY(p.waitForStarted(20000));
        const auto cleanup = qScopeGuard([&] {
            p.kill();
            p.waitForFinished(20000);
        });
        ProcessGroups::Status st;
        QVERIFY(ProcessGroups::readStat(static_cast<pid_t>(p.processId()), st));
        QCOMPARE(st.pid, p.processId());
        QCOMPARE(st.group, p.processId());
        QCOMPARE(st.session, ::getsid(0));
        QVERIFY(st.state == 'S' || st.state == 'R');
        QVERIFY(st.startTime > 0);
    }

    void groupOwnership_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("ours");
        QTest::newRow("the group of a session's running line is ours") << "running" << true;
        QTest::newRow("a group whose leader has ended while its tool runs is ours")
            << "tool left" << true;
        QTest::newRow("a group whose number now has a leader started later is not ours")
            << "other leader" << false;
        QTest::newRow("a group whose processes have all ended is not ours") << "ended" << false;
        QTest::newRow("a running group that is not a session of its own is not ours")
            << "other session" << false;
    }

    void groupOwnership()
    {
        QFETCH(QString, group);
        QFETCH(bool, ours);
        Shell shell;
        QProcess stranger;
        Proc leader;
        Proc tool;
        const auto cleanup = qScopeGuard([&] {
            tool.kill();
            shell.Stop();
            stranger.kill();
            stranger.waitForFinished(20000);
        });
        if (group == QLatin1String("other session")) {
            stranger.setChildProcessModifier([] { ::setpgid(0, 0); });
            stranger.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
            QVERIFY(stranger.waitForStarted(20000));
            leader = Proc::of(stranger.processId());
            ProcessGroups::Status st;
            QVERIFY(ProcessGroups::readStat(static_cast<pid_t>(leader.pid), st));
            QCOMPARE(st.group, leader.pid); // a live group, only not a session of its own
        } else if (group == QLatin1String("tool left")) {
            QVERIFY(shell.run(QStringLiteral("sleep 30 & echo $!")));
            leader = Proc::of(shell.PID());
            const QString out = collect(shell, [](const QString& o) { return o.endsWith('\n'); });
            tool = Proc::of(out.trimmed().toLongLong());
            QVERIFY(tool.running());
            QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!leader.running(), 20000);
        } else {
            const bool ends = group == QLatin1String("ended");
            QVERIFY(shell.run(ends ? QStringLiteral("true") : QStringLiteral("sleep 30")));
            leader = Proc::of(shell.PID());
            QVERIFY(leader.start > 0);
            if (ends) {
                QTRY_VERIFY_WITH_TIMEOUT(!shell.IsRunning(), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!leader.running(), 20000);
            }
            if (group == QLatin1String("other leader"))
                ++leader.start;
        }
        QCOMPARE(ProcessGroups::isOurs(static_cast<pid_t>(leader.pid), leader.start), ours);
    }

    void toolsEndSoonAfterTheProgramIsKilled_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("a tool of a run line") << "killed-run";
        QTest::newRow("a tool of a typed line") << "killed-type";
        QTest::newRow("a tool of a dropped session") << "killed-dropped";
    }

    void toolsEndSoonAfterTheProgramIsKilled()
    {
        QFETCH(QString, mode);
        QProcess program;
        Proc tool;
        Proc watchdog;
        const auto cleanup = qScopeGuard([&] {
            tool.kill();
            program.kill();
            program.waitForFinished(20000);
        });
        QVERIFY(startProgram(program, mode, tool, watchdog));
        QVERIFY(tool.running());
        QVERIFY(watchdog.running());
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        // Within a few seconds: SIGTERM at once, SIGKILL 2 s later at the most.
        QTRY_VERIFY_WITH_TIMEOUT(!tool.running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!watchdog.running(), 10000);
    }

    void aNormalExitLetsToolsFinish_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("waitedFor");
        QTest::newRow("a dropped session's tool is waited for") << "exit-dropped" << true;
        QTest::newRow("a session left open at exit has its tool run on") << "exit-kept" << false;
    }

    void aNormalExitLetsToolsFinish()
    {
        QFETCH(QString, mode);
        QFETCH(bool, waitedFor);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("done"));
        QProcess program;
        Proc tool;
        Proc watchdog;
        const auto cleanup = qScopeGuard([&] { tool.kill(); });
        QVERIFY(startProgram(program, mode, tool, watchdog, file));
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        if (waitedFor)
            QVERIFY(!tool.running());
        // The watchdog leaves at the farewell without touching the tool.
        QTRY_VERIFY_WITH_TIMEOUT(!watchdog.running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!tool.running(), 20000);
        // The tool is the line's "sleep"; its sh writes the file after it, a
        // moment later on a busy machine.
        const auto written = [&] {
            QFile done(file);
            return done.open(QIODevice::ReadOnly) ? done.read(64) : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(written(), QByteArray("done\n"), 20000);
    }

    // The exit waits for a tool for a while, never for ever: one that
    // ignores SIGTERM is ended with SIGKILL.
    void aStuckToolDoesNotHoldTheExit()
    {
        QProcess program;
        Proc tool;
        Proc watchdog;
        const auto cleanup = qScopeGuard([&] {
            tool.kill();
            program.kill();
            program.waitForFinished(20000);
        });
        QVERIFY(startProgram(program, QStringLiteral("exit-stuck"), tool, watchdog));
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The exit waits for the session's shell; the tool beside it has its
        // SIGKILL by then, and ends as soon as it is given a processor.
        QTRY_VERIFY_WITH_TIMEOUT(!tool.running(), 5000);
    }

    // A tool has no controlling terminal: it leads a session of its own, so
    // a question it asks on /dev/tty fails instead of stopping it for ever.
    void toolsHaveNoTerminal()
    {
        Shell shell;
        QVERIFY(
            shell.run(QStringLiteral("[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leads; "
                                     "(exec 9</dev/tty) 2>/dev/null || echo no terminal")));
        const QString out = collect(shell, [](const QString& o) { return o.contains("terminal"); });
        QCOMPARE(out, QStringLiteral("leads\nno terminal\n"));
    }

    void carriageReturnEndsALine()
    {
        Shell shell;
        shell.Execute(QStringLiteral("sh"));
        shell.Write(QStringLiteral("echo one\recho two\r"));
        const QString out = collect(shell, [](const QString& o) { return o.contains("two"); });
        QCOMPARE(out, QStringLiteral("one\ntwo\n"));
    }
};

int main(int argc, char* argv[])
{
    const QByteArray mode = qgetenv("TAVREL_SHELL_TEST_PROGRAM");
    if (!mode.isEmpty())
        return runAsProgram(argc, argv, mode);
    QCoreApplication app(argc, argv);
    TestShell tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_shell.moc"
