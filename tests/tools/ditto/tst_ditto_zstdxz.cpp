// SPDX-License-Identifier: MIT
// Tar with zstd and xz, as `--format zstd` and `--format xz` have ditto
// write it: the tar path of the other formats, its names as bytes, links,
// hard links and left-out special items, through both compressors, read
// back by the reference tools (zstd -t and xz -t check the whole stream,
// bsdtar expands it). Compressed by the zstd and xz programs where they are
// on PATH, by libarchive's own compressors where they are not.

#include "common/HostileNames.h"
#include "common/ToolRun.h"
#include "common/Tree.h"
#include "protocol/ToolProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString ditto()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/ditto");
}

// At least `size` bytes of text that compresses, numbers and words in
// lines, as a folder of documents holds.
QByteArray compressibleText(qsizetype size)
{
    QByteArray text;
    for (qint64 i = 0; text.size() < size; ++i)
        text += QByteArray::number(i * 7919 % 100003) + (i % 11 ? " word " : " line\n");
    return text;
}

QByteArray bytes(const QString& path)
{
    return FileName::encode(path);
}

// Every hostile name as a file holding its row's name, and the same names
// again as folders one level down, each with a file in it.
void makeHostileTree(const QString& root)
{
    int n = 0;
    for (const auto& [row, name] : hostileNameList()) {
        writeTestFile(root + QLatin1Char('/') + name, QByteArray(row) + '\n');
        writeTestFile(root + QStringLiteral("/folders/") + name + QStringLiteral("/inside"),
                      QByteArray::number(++n));
    }
}

// A file with a second name beside it, a link to it, a link to nothing, and
// a named pipe, which no archive stores.
void makeLinkTree(const QString& root)
{
    writeTestFile(root + QStringLiteral("/data.txt"), "linked data\n");
    const QByteArray r = bytes(root);
    QCOMPARE(::link(r + "/data.txt", r + "/second name.txt"), 0);
    QCOMPARE(::symlink("data.txt", r + "/to data"), 0);
    QCOMPARE(::symlink("nowhere", r + "/dangling"), 0);
    QCOMPARE(::mkfifo(r + "/pipe", 0600), 0);
}

// The process started by `parent` under the program name `name`, once it is
// stopped, or 0.
pid_t stoppedChild(pid_t parent, const QByteArray& name)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        bool number = false;
        const pid_t pid = QByteArray(entry->d_name).toInt(&number);
        if (!number)
            continue;
        // "PID (NAME) STATE PPID ...": the name may hold blanks and brackets.
        const QByteArray stat = contentOf(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf(" (");
        const qsizetype close = stat.lastIndexOf(") ");
        if (open < 0 || close < open)
            continue;
        const QByteArrayList rest = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 2, close - open - 2) == name && rest.size() > 1 && rest.at(0) == "T" &&
            rest.at(1).toInt() == parent) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// The tree without its special items, which expanding never makes.
QStringList withoutSpecialItems(QStringList entries)
{
    entries.removeIf([](const QString& e) { return e.contains(QStringLiteral(": special ")); });
    return entries;
}

} // namespace

class TestDittoZstdXz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A compressor that outlives ditto comes to this process, which can
        // then tell how it ended.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        QVERIFY2(QFileInfo(ditto()).isExecutable(), qPrintable(ditto()));
        for (const char* tool : {"zstd", "xz", "bsdtar"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is needed to check the archives").arg(tool)));
        QVERIFY(m_empty.isValid());
        // zstd and xz that stop themselves as soon as they start, before
        // they read anything, and go on as the real ones when continued.
        QVERIFY(m_stopping.isValid());
        for (const char* tool : {"zstd", "xz"}) {
            const QString name = QString::fromLatin1(tool);
            QFile script(m_stopping.filePath(name));
            const QByteArray text = "#!/bin/sh\nkill -STOP $$\nexec '" +
                                    QFile::encodeName(QStandardPaths::findExecutable(name)) +
                                    "' \"$@\"\n";
            QVERIFY(script.open(QIODevice::WriteOnly) && script.write(text) == text.size());
            QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("tester"); // the reference tool's whole-stream check
        QTest::addColumn<bool>("links");     // the link tree, else the hostile names
        QTest::addColumn<bool>("program");   // the compressor program on PATH
        const struct
        {
            const char* filter;
            const char* extension;
        } formats[] = {{"zstd", ".tar.zst"}, {"xz", ".tar.xz"}};
        for (const auto& f : formats) {
            const QString filter = QString::fromLatin1(f.filter);
            const QString extension = QString::fromLatin1(f.extension);
            QTest::addRow("%s keeps every hostile name as its bytes", f.filter)
                << filter << extension << filter << false << true;
            QTest::addRow("%s keeps links and hard links and leaves out a named pipe", f.filter)
                << filter << extension << filter << true << true;
            QTest::addRow("%s without its program keeps every hostile name", f.filter)
                << filter << extension << filter << false << false;
            QTest::addRow("%s without its program keeps links and hard links", f.filter)
                << filter << extension << filter << true << false;
        }
    }

    // The archive is a whole, unpadded stream that the reference tools read
    // and expand into the very tree, and ditto prints one line per item.
    void roundTrip()
    {
        QFETCH(QString, filter);
        QFETCH(QString, extension);
        QFETCH(QString, tester);
        QFETCH(bool, links);
        QFETCH(bool, program);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const RemovedAtEnd cleanup(bytes(tmp.path()));
        // The names that are not UTF-8 lie inside: the top one is an
        // argument, which QProcess passes as UTF-8.
        const QString top = links ? QStringLiteral("Linked $(touch pwned)")
                                  : QStringLiteral("Hostile na\u00efve `x` \U0001F4F7");
        const QString src = tmp.filePath(top);
        QVERIFY(QDir().mkpath(src));
        if (links)
            makeLinkTree(src);
        else
            makeHostileTree(src);
        if (QTest::currentTestFailed())
            return;
        const QStringList before = tree(src);

        const QString archive = tmp.filePath(QStringLiteral("Result") + extension);
        const ToolResult r = runTool(ditto(),
                                     {QStringLiteral("-c"), QStringLiteral("-t"), filter,
                                      QStringLiteral("-X"), QStringLiteral("--rsrc"),
                                      QStringLiteral("-V"), QStringLiteral("--"), top, archive},
                                     {tmp.path(), program ? QString() : m_empty.path(), {}});
        QVERIFY(r.finished);
        const QStringList stored = withoutSpecialItems(before);
        if (links) {
            // The pipe is named, alone, and the archive kept without it.
            QCOMPARE(r.exitCode, tool::ExitSkipped);
            QCOMPARE(toolLines(r.err).size(), 1);
            QVERIFY2(r.err.contains("/pipe: "), r.err.constData());
        } else {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.exitCode, 0);
        }
        QCOMPARE(toolLines(r.out).size(), stored.size() + 1);
        QVERIFY(!QFile::exists(QStringLiteral("/pwned")) && !QFile::exists(tmp.filePath("pwned")));

        // Nothing after the stream: zstd -t fails on padding; an xz file
        // ends with its stream footer's magic bytes.
        const ToolResult t = runTool(tester, {QStringLiteral("-t"), archive});
        QVERIFY2(t.finished && t.exitCode == 0, t.err.constData());
        if (filter == QLatin1String("xz"))
            QVERIFY(contentOf(archive).endsWith("YZ"));

        const QString out = tmp.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const ToolResult x =
            runTool(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"), archive,
                                               QStringLiteral("-C"), out});
        QVERIFY2(x.finished && x.exitCode == 0 && x.err.isEmpty(), x.err.constData());
        QStringList expected{top + QStringLiteral(": folder")};
        for (const QString& e : stored)
            expected << top + QLatin1Char('/') + e;
        expected.sort();
        QCOMPARE(tree(out), expected);
        if (links) {
            // The second name is a hard link to the first, not a copy.
            struct stat first, second;
            QCOMPARE(::lstat(bytes(out + '/' + top + "/data.txt"), &first), 0);
            QCOMPARE(::lstat(bytes(out + '/' + top + "/second name.txt"), &second), 0);
            QCOMPARE(second.st_ino, first.st_ino);
            const ToolResult v =
                runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), archive});
            QVERIFY2(v.out.contains("second name.txt link to "), v.out.constData());
        }
    }

    // A stream readable by the ordinary one-threaded reader, and as large
    // as the reference pipeline's: the same level and block size.
    void levelIsTheReferenceOne_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<QString>("reader"); // one thread
        QTest::newRow("zstd compresses as zstd -T0 -3") << "zstd"
                                                        << "bsdtar -cf - Text | zstd -q -T0 -3"
                                                        << "zstd -q -dc";
        QTest::newRow("xz compresses as xz -T0 -6") << "xz"
                                                    << "bsdtar -cf - Text | xz -q -T0 -6"
                                                    << "xz -q -T1 -dc";
    }
    void levelIsTheReferenceOne()
    {
        QFETCH(QString, filter);
        QFETCH(QString, pipeline);
        QFETCH(QString, reader);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Text that compresses, over several of zstd's jobs.
        const QByteArray text = compressibleText(6 << 20);
        writeTestFile(tmp.filePath(QStringLiteral("Text/text.txt")), text);
        const QString archive = tmp.filePath(QStringLiteral("Text.out"));
        const ToolResult r = runTool(
            ditto(),
            {QStringLiteral("-c"), QStringLiteral("-t"), filter, QStringLiteral("Text"), archive},
            {tmp.path(), {}, {}});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        const ToolResult ref = runTool(QStringLiteral("sh"),
                                       {QStringLiteral("-c"), pipeline + QStringLiteral(" >ref")},
                                       {tmp.path(), {}, {}});
        QVERIFY2(ref.finished && ref.exitCode == 0, ref.err.constData());
        const qint64 ours = QFileInfo(archive).size();
        const qint64 theirs = QFileInfo(tmp.filePath(QStringLiteral("ref"))).size();
        QVERIFY2(ours <= theirs + theirs / 100,
                 qPrintable(QStringLiteral("%1 against %2 bytes").arg(ours).arg(theirs)));
        // The single-threaded reader gives the tar back.
        const ToolResult d = runTool(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), reader + QStringLiteral(" Text.out | bsdtar -xOf - >back")},
            {tmp.path(), {}, {}});
        QVERIFY2(d.finished && d.exitCode == 0, d.err.constData());
        QVERIFY(contentOf(tmp.filePath(QStringLiteral("back"))) == text);
    }

    void closedStandardStream_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("program");
        QTest::addColumn<int>("closed"); // the descriptor ditto starts without
        const struct
        {
            const char* filter;
            const char* extension;
        } formats[] = {{"zstd", ".tar.zst"}, {"xz", ".tar.xz"}};
        const char* streams[] = {"input", "output", "error"};
        for (const auto& f : formats) {
            for (const bool program : {true, false}) {
                for (int fd = 0; fd < 3; ++fd)
                    QTest::addRow("%s%s, started with standard %s closed", f.filter,
                                  program ? "" : " without its program", streams[fd])
                        << QString::fromLatin1(f.filter) << QString::fromLatin1(f.extension)
                        << program << fd;
            }
        }
    }

    // Started without one of the standard streams, as a daemon may start
    // it, ditto never takes that number for the archive or the pipe to its
    // compressor: its lines do not end up inside the archive, nor the
    // compressor's input or output on the wrong descriptor. An archive left
    // behind is whole; lines that cannot be printed fail the run, as they do
    // when standard output is gone.
    void closedStandardStream()
    {
        QFETCH(QString, filter);
        QFETCH(QString, extension);
        QFETCH(bool, program);
        QFETCH(int, closed);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString src = tmp.filePath(QStringLiteral("Data"));
        writeTestFile(src + QStringLiteral("/a.txt"), QByteArray(300 * 1024, 'a'));
        writeTestFile(src + QStringLiteral("/b.txt"), "b\n");
        QCOMPARE(::mkfifo(bytes(src + QStringLiteral("/pipe")), 0600), 0);
        const QString outDir = tmp.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(outDir));
        const QString archive = outDir + QStringLiteral("/Data") + extension;

        const ToolResult r = runTool(
            ditto(),
            {QStringLiteral("-c"), QStringLiteral("-t"), filter, QStringLiteral("-V"),
             QStringLiteral("--"), QStringLiteral("Data"), archive},
            {tmp.path(), program ? QString() : m_empty.path(), [closed] { ::close(closed); }});
        QVERIFY(r.finished);
        if (closed == STDOUT_FILENO) {
            QCOMPARE(r.exitCode, tool::ExitFailure);
            QCOMPARE(r.err, "ditto: standard output: " + QByteArray(std::strerror(EBADF)) + '\n');
            QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            return;
        }
        QCOMPARE(r.exitCode, tool::ExitSkipped);
        if (closed != STDERR_FILENO)
            QVERIFY2(r.err.endsWith("/pipe: skipped: not a regular file, folder or link\n"),
                     r.err.constData());
        QCOMPARE(toolLines(r.out), (QByteArrayList{"Data/", "Data/a.txt", "Data/b.txt"}));
        QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(archive).fileName()});
        const ToolResult t = runTool(filter, {QStringLiteral("-t"), archive});
        QVERIFY2(t.finished && t.exitCode == 0, t.err.constData());
        const ToolResult l = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), archive});
        QVERIFY2(l.finished && l.exitCode == 0 && l.err.isEmpty(), l.err.constData());
        QCOMPARE(toolLines(l.out), (QByteArrayList{"Data/", "Data/a.txt", "Data/b.txt"}));
    }

    void stoppedRunEndsCompressor_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("sig");
        for (const char* filter : {"zstd", "xz"}) {
            QTest::addRow("%s: ditto is sent SIGTERM while its compressor cannot go on", filter)
                << QString::fromLatin1(filter) << int(SIGTERM);
            QTest::addRow("%s: ditto is killed while its compressor cannot go on", filter)
                << QString::fromLatin1(filter) << int(SIGKILL);
        }
    }

    // The compressor's work is thrown away with the run, so a stopped run
    // does not wait for it to compress what it was given: it is ended with
    // ditto, and by ditto when ditto can still reap it, and never goes on to
    // finish the stream in the temporary file. It stops itself here as it
    // starts, as a compressor that would take long over its last blocks; a
    // signal to ditto alone is the case where it is not stopped by the same
    // signal.
    void stoppedRunEndsCompressor()
    {
        QFETCH(QString, filter);
        QFETCH(int, sig);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // More than the pipe to the compressor holds.
        writeTestFile(tmp.filePath(QStringLiteral("Data/text.txt")), compressibleText(4 << 20));
        const QString outDir = tmp.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(outDir));
        const QString archive = outDir + QStringLiteral("/Data.out");

        QProcess process;
        startTool(process, ditto(),
                  {QStringLiteral("-c"), QStringLiteral("-t"), filter,
                   tmp.filePath(QStringLiteral("Data")), archive},
                  {QString(), m_stopping.path(), {}});
        QVERIFY(process.waitForStarted());
        const pid_t dittoPid = pid_t(process.processId());
        pid_t compressor = 0;
        QVERIFY(QTest::qWaitFor(
            [&] { return (compressor = stoppedChild(dittoPid, filter.toLatin1())) > 0; }, 60000));
        QCOMPARE(::kill(dittoPid, sig), 0);

        const bool finished = process.waitForFinished(120000);
        if (!finished) {
            ::kill(compressor, SIGKILL);
            process.waitForFinished();
        }
        QVERIFY2(finished, "ditto waited for a compressor that could not go on");
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), sig);
        QVERIFY(!QFileInfo::exists(archive));
        if (sig == SIGTERM) {
            QCOMPARE(process.readAllStandardError(), QByteArray());
            QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            // Reaped by ditto: it did not come to this process.
            errno = 0;
            QCOMPARE(::kill(compressor, 0), -1);
            QCOMPARE(errno, ESRCH);
            return;
        }
        // Orphaned, it came here: it died with ditto rather than go on.
        ::kill(compressor, SIGCONT);
        int status = 0;
        QCOMPARE(::waitpid(compressor, &status, 0), compressor);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                 qPrintable(QStringLiteral("the compressor ended with status %1").arg(status)));
    }

private:
    QTemporaryDir m_empty;    // a PATH on which no compressor is found
    QTemporaryDir m_stopping; // one with compressors that stop as they start
};

QTEST_GUILESS_MAIN(TestDittoZstdXz)
#include "tst_ditto_zstdxz.moc"
