// SPDX-License-Identifier: MIT
// The program stopped in the middle of a job: by a signal it ends every job
// as "Cancel" does; killed outright, its tools end with it and the next start
// moves what it had half made into the Trash. Either way the item stays as it
// was and nothing half made is left beside it.
#include "common/PrivateHome.h"
#include "common/Tree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {
PrivateHome* g_home = nullptr;

// Processes working in `dir` or below it: the tools of a job on an item
// there (untar works inside the folder it expands into).
QStringList toolsIn(const QString& dir)
{
    QStringList out;
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        if (cwd != canonical && !cwd.startsWith(canonical + QLatin1Char('/')))
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.open(QIODevice::ReadOnly))
            out << QString::fromLocal8Bit(cmd.read(200).replace('\0', ' '));
    }
    return out;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(50);
    return done();
}
} // namespace

class TestStop : public QObject
{
    Q_OBJECT
private slots:
    void stoppedInTheMiddleOfAJob_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("format");  // empty: expanding
        QTest::addColumn<QString>("archive"); // the archive expanded
        QTest::newRow("SIGTERM while compressing to gzip") << int(SIGTERM) << "gzip"
                                                           << "";
        QTest::newRow("SIGINT while compressing to zip") << int(SIGINT) << "zip"
                                                         << "";
        QTest::newRow("SIGHUP while expanding a tbz2") << int(SIGHUP) << ""
                                                       << "big.tbz2";
        QTest::newRow("SIGTERM while expanding a zip") << int(SIGTERM) << ""
                                                       << "big.zip";
        QTest::newRow("SIGKILL while compressing to bzip2") << int(SIGKILL) << "bzip"
                                                            << "";
        QTest::newRow("SIGKILL while expanding a tbz2") << int(SIGKILL) << ""
                                                        << "big.tbz2";
    }
    void stoppedInTheMiddleOfAJob()
    {
        QFETCH(int, signal);
        QFETCH(QString, format);
        QFETCH(QString, archive);
        QTemporaryDir dir;
        for (int i = 0; i < 24; ++i)
            writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)), workData(3 << 20));
        QString item = QStringLiteral("big");
        if (!archive.isEmpty()) {
            QCOMPARE(QProcess::execute("bsdtar", {"-c", "-a", "-f", dir.filePath(archive), "-C",
                                                  dir.path(), "big"}),
                     0);
            QVERIFY(QDir(dir.path()).rename(QStringLiteral("big"), QStringLiteral("original")));
            item = archive;
        }
        const QStringList before = tree(dir.path());

        QProcess p;
        p.setWorkingDirectory(dir.path());
        QStringList arguments;
        if (!format.isEmpty())
            arguments << QStringLiteral("--format") << format;
        p.start(qEnvironmentVariable("TAVREL_BIN"), arguments << item);
        QVERIFY(p.waitForStarted());
        // Stopped once its tool is at work on the item.
        const QString tool =
            archive.isEmpty() ? QStringLiteral("ditto -c") : QStringLiteral("untar");
        QVERIFY2(waitFor([&] { return !toolsIn(dir.path()).filter(tool).isEmpty(); }, 60000),
                 qPrintable(toolsIn(dir.path()).join('|')));
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        QVERIFY(p.waitForFinished(30000));
        if (signal != SIGKILL) {
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
        }
        // No tool runs on unobserved.
        QVERIFY2(waitFor([&] { return toolsIn(dir.path()).isEmpty(); }, 5000),
                 qPrintable(toolsIn(dir.path()).join('|')));
        if (signal == SIGKILL) {
            // The next start moves what the killed run left half made into the
            // Trash.
            QProcess again;
            again.setWorkingDirectory(dir.path());
            again.start(qEnvironmentVariable("TAVREL_BIN"), {QStringLiteral("--quit-when-done")});
            QVERIFY(again.waitForFinished(60000));
            QCOMPARE(again.exitCode(), 0);
            const QStringList trashed =
                QDir(g_home->filePath(QStringLiteral("data/Trash/files")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            if (!archive.isEmpty())
                QVERIFY2(trashed.contains(QStringLiteral("big")), qPrintable(trashed.join('|')));
        }
        QVERIFY2(waitFor([&] { return tree(dir.path()) == before; }, 10000),
                 qPrintable(tree(dir.path()).join('\n')));
    }
};

int main(int argc, char** argv)
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    g_home = &home;
    QCoreApplication app(argc, argv);
    TestStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stop.moc"
