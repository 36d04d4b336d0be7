#include "framework/Shell.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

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

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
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
        QTest::qWait(200);
        QVERIFY(!QFile::exists(marker));
    }

    void typedLinesRunInTurnInOneShell()
    {
        QTemporaryDir dir;
        Shell shell;
        QSignalSpy ended(&shell, &Shell::ended);
        shell.type({QStringLiteral("cd ") + dir.path(), QStringLiteral("sleep 0.3; echo first > f")});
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
        shell.type({QStringLiteral("cat; echo cat-done"),
                    QStringLiteral("echo next-line-ran")});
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

    void carriageReturnEndsALine()
    {
        Shell shell;
        shell.Execute(QStringLiteral("sh"));
        shell.Write(QStringLiteral("echo one\recho two\r"));
        const QString out = collect(shell, [](const QString& o) { return o.contains("two"); });
        QCOMPARE(out, QStringLiteral("one\ntwo\n"));
    }
};

QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
