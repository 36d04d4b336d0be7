// SPDX-License-Identifier: MIT
// A run that quits when done ends with a status a script can act on: 0 only
// when every job made its result, otherwise the status of the worst way a
// job ended. The program runs for real (this binary started as the
// program), on real items; a user presses "Ok" on its alerts.
#include "app/CommandLine.h"
#include "common/AsProgram.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(50);
    return done();
}

// Whether the archiver is at work on an item in `dir`.
bool archiverAtWorkIn(const QString& dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0 ||
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() != canonical)
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (command.open(QIODevice::ReadOnly) && command.read(200).startsWith("ditto\0-c"))
            return true;
    }
    return false;
}

} // namespace

class TestExitStatus : public QObject
{
    Q_OBJECT
private slots:
    void theStatusTellsHowTheJobsEnded_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("made"); // beside the items afterwards
        const QStringList quit{QStringLiteral("--quit-when-done")};
        QTest::newRow("a folder archived and an archive expanded")
            << quit + QStringList{"--format", "gzip", "Photos", "old.zip"} << CommandLine::kMade
            << QStringList{"Photos.tgz", "old/old/a.txt"};
        QTest::newRow("a named pipe left out of the archive")
            << quit + QStringList{"--format", "gzip", "Piped"} << CommandLine::kMadeWithoutSome
            << QStringList{"Piped.tgz"};
        QTest::newRow("the archive exists already")
            << quit + QStringList{"Taken"} << CommandLine::kExists << QStringList{};
        QTest::newRow("the folder an archive expands into exists already")
            << quit + QStringList{"taken.zip"} << CommandLine::kExists << QStringList{};
        QTest::newRow("the root folder refused")
            << quit + QStringList{"/"} << CommandLine::kRefused << QStringList{};
        QTest::newRow("an item that is not there")
            << quit + QStringList{"gone"} << CommandLine::kFailed << QStringList{};
        QTest::newRow("a damaged archive")
            << quit + QStringList{"broken.zip"} << CommandLine::kFailed << QStringList{};
        QTest::newRow("the worst of several: one exists, one made")
            << quit + QStringList{"Photos", "Taken"} << CommandLine::kExists
            << QStringList{"Photos.zip"};
        QTest::newRow("the worst of several: one failed, one exists, one made")
            << quit + QStringList{"Photos", "Taken", "gone", "Piped"} << CommandLine::kFailed
            << QStringList{"Photos.zip", "Piped.zip"};
    }
    void theStatusTellsHowTheJobsEnded()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, made);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("Taken/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("Taken.zip")), "not ours");
        writeTestFile(dir.filePath(QStringLiteral("Piped/a.txt")), "a");
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Piped/pipe"))), 0600), 0);
        writeTestFile(dir.filePath(QStringLiteral("src/old/a.txt")), "a");
        QCOMPARE(QProcess::execute("sh", {"-c", "cd '" + dir.filePath("src") +
                                                    "' && zip -qr ../old.zip old && cp ../old.zip "
                                                    "../taken.zip && mkdir ../taken"}),
                 0);
        writeTestFile(dir.filePath(QStringLiteral("broken.zip")),
                      QByteArray("PK\x03\x04 this is no zip at all", 27));
        const QStringList before = tree(dir.path());

        QProcess p;
        startAsProgram(p, dir.path(), arguments);
        QVERIFY(p.waitForFinished(180000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QStringList after = tree(dir.path());
        for (const QString& m : made)
            QVERIFY2(QFileInfo::exists(dir.filePath(m)), qPrintable(m));
        // Nothing else was made or removed.
        for (const QString& entry : std::as_const(after)) {
            const bool expected = std::any_of(made.cbegin(), made.cend(), [&](const QString& m) {
                return entry.startsWith(m.section(QLatin1Char('/'), 0, 0));
            });
            QVERIFY2(before.contains(entry) || expected, qPrintable(entry));
        }
    }

    // A quit by a signal while a job works cancels it; the run says so.
    // Without --quit-when-done the window's run ends as before, with 0.
    void aSignalInTheMiddleOfAJobIsACancel_data()
    {
        QTest::addColumn<bool>("quitWhenDone");
        QTest::addColumn<int>("status");
        QTest::newRow("quitting when done") << true << CommandLine::kCancelled;
        QTest::newRow("a window of its own") << false << 0;
    }
    void aSignalInTheMiddleOfAJobIsACancel()
    {
        QFETCH(bool, quitWhenDone);
        QFETCH(int, status);
        QTemporaryDir dir;
        for (int i = 0; i < 24; ++i)
            writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)), workData(3 << 20));
        const QStringList before = tree(dir.path());
        QProcess p;
        const auto end = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        QStringList arguments{QStringLiteral("big")};
        if (quitWhenDone)
            arguments.prepend(QStringLiteral("--quit-when-done"));
        startAsProgram(p, dir.path(), arguments);
        QVERIFY(p.waitForStarted());
        QVERIFY(waitFor([&] { return archiverAtWorkIn(dir.path()); }, 60000));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QVERIFY(waitFor([&] { return tree(dir.path()) == before; }, 10000));
    }
};

int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, pressOkOnEveryAlert))
        return *status;
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    TestExitStatus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exitstatus.moc"
