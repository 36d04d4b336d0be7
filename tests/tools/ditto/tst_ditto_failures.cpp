// SPDX-License-Identifier: MIT
// ditto failing or stopped part way leaves nothing behind, and its build with
// the address sanitizer gives back everything it took.

#include "DittoCase.h"

class TestDittoFailures : public DittoTest
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareTools(); }
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void stoppedRunLeavesNothing_data();
    void stoppedRunLeavesNothing();
    void failurePathsFreeEverything_data();
    void failurePathsFreeEverything();
};

void TestDittoFailures::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s unreadable file", m.constData()) << QStringLiteral("unreadable") << mode;
        QTest::addRow("%s unreadable file with two names", m.constData())
            << QStringLiteral("unreadable pair") << mode;
        QTest::addRow("%s folder that cannot be opened", m.constData())
            << QStringLiteral("closed") << mode;
        QTest::addRow("%s folder whose items cannot be examined", m.constData())
            << QStringLiteral("unsearchable") << mode;
        QTest::addRow("%s missing source", m.constData()) << QStringLiteral("missing") << mode;
        QTest::addRow("%s named pipe as the source", m.constData())
            << QStringLiteral("pipe") << mode;
    }
}

// Every item that cannot be read is named, one line each in place of its -V
// line, and nothing is left behind, not even a partial result.
void TestDittoFailures::failureLeavesNothing()
{
    QFETCH(QString, problem);
    QFETCH(QString, mode);
    const bool archive = isArchive(mode);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    QByteArrayList culprits; // below Data, as the archive names them
    QByteArray why = "Permission denied";
    qsizetype visible = 0; // items that a listing of the tree can see
    QByteArrayList locked;
    if (problem == QLatin1String("missing")) {
        why = "No such file or directory";
    } else if (problem == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(src.constData(), 0644), 0);
        why = "not a regular file, folder or link";
    } else {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        writeFile(src + "/a first file.txt", noise(200 * 1024));
        writeFile(src + "/z after.txt", "after\n");
        visible = 3;
        if (problem == QLatin1String("unreadable")) {
            writeFile(src + "/secret.txt", "secret\n", 0000);
            culprits << "secret.txt";
            visible += 1;
        } else if (problem == QLatin1String("unreadable pair")) {
            // Its second name is no link to a first that never got stored.
            writeFile(src + "/secret.txt", "secret\n", 0000);
            QCOMPARE(
                ::link((src + "/secret.txt").constData(), (src + "/secret.txt again").constData()),
                0);
            culprits << "secret.txt"
                     << "secret.txt again";
            visible += 2;
        } else if (problem == QLatin1String("closed")) {
            QCOMPARE(::mkdir((src + "/closed").constData(), 0755), 0);
            writeFile(src + "/closed/inside.txt", "inside\n");
            QCOMPARE(::chmod((src + "/closed").constData(), 0000), 0);
            locked << src + "/closed";
            culprits << (archive ? "closed/" : "closed");
            visible += 1;
        } else {
            // Listable, so the names are known, but nothing in it can be examined.
            QCOMPARE(::mkdir((src + "/locked").constData(), 0755), 0);
            writeFile(src + "/locked/x", "x\n");
            writeFile(src + "/locked/y", "y\n");
            QCOMPARE(::chmod((src + "/locked").constData(), 0444), 0);
            locked << src + "/locked";
            culprits << "locked/x"
                     << "locked/y";
            visible += 3;
        }
    }
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));

    QStringList args{QStringLiteral("-V")};
    args << modeArgs(mode) << QFile::decodeName(src) << outDir + "/Data" + extensionOf(mode);
    const Result r = execute(ditto(), args, QString(), withoutReadOverride);
    for (const QByteArray& folder : std::as_const(locked))
        ::chmod(folder.constData(), 0755); // so that the temporary folder can go
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);

    QByteArrayList expected;
    if (culprits.isEmpty())
        expected << "ditto: " + src + ": " + why;
    for (const QByteArray& culprit : std::as_const(culprits))
        expected << "ditto: " + (archive ? "Data" : src) + '/' + culprit + ": " + why;
    QCOMPARE(lines(r.err), expected);
    // One line per item that could be seen, whatever became of it.
    if (visible > 0)
        QCOMPARE(lines(r.out).size() + lines(r.err).size(), visible);
    // Neither the result nor its temporary is left behind.
    QCOMPARE(folderContents(outDir), QStringList());
}

void TestDittoFailures::stoppedRunLeavesNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("stop");
    for (const QString& mode : {QStringLiteral("gzip"), QStringLiteral("bzip2")}) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s: ditto is sent SIGTERM", m.constData())
            << mode << QStringLiteral("ditto");
        QTest::addRow("%s: its process group is sent SIGTERM", m.constData())
            << mode << QStringLiteral("group");
        QTest::addRow("%s: the compressor is killed", m.constData())
            << mode << QStringLiteral("compressor");
    }
    QTest::newRow("zip: ditto is sent SIGTERM while it deflates on every core")
        << QStringLiteral("zip") << QStringLiteral("ditto");
    QTest::newRow("zip: its process group is sent SIGTERM while it deflates on every core")
        << QStringLiteral("zip") << QStringLiteral("group");
}

// A run stopped half way, by a signal to ditto alone or to its process group
// as a session sends it, or by the end of its compressor, leaves neither an
// archive nor a temporary file, and no compressor behind it. The compressor
// is held stopped meanwhile, so that the run is surely half way whatever the
// speed of the machine: ditto cannot finish without it. Zip has no
// compressor of its own; there the source holds a 4 GiB file (sparse), which
// takes its worker threads many seconds, and the signal comes as soon as the
// temporary archive exists.
void TestDittoFailures::stoppedRunLeavesNothing()
{
    QFETCH(QString, mode);
    QFETCH(QString, stop);
    const bool zip = mode == QLatin1String("zip");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    if (zip) {
        const int fd = ::open((src + "/huge").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        const bool sized = ::ftruncate(fd, qint64(4) << 30) == 0;
        ::close(fd);
        QVERIFY(sized);
    } else {
        // More than the compressor and the pipe to it can hold.
        for (const char* name : {"/a.bin", "/b.bin", "/c.bin"})
            writeFile(src + name, noise(12 * 1024 * 1024));
    }
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));
    const QString archive = outDir + QStringLiteral("/Data") + extensionOf(mode);

    m_compressors.take();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), m_compressors.path(true));
    process.setProcessEnvironment(environment);
    // A group of its own, as each tool of a session has.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(ditto(), modeArgs(mode)
                               << QStringLiteral("-V") << QFile::decodeName(src) << archive);
    QVERIFY(process.waitForStarted());
    const pid_t dittoPid = pid_t(process.processId());

    pid_t compressorPid = 0;
    if (zip) {
        QVERIFY(QTest::qWaitFor([&outDir] { return !folderContents(outDir).isEmpty(); }, 60000));
        QCOMPARE(m_compressors.starts(), QByteArrayList());
    } else {
        // The compressor starts before anything is stored.
        QVERIFY(QTest::qWaitFor([this] { return !m_compressors.starts().isEmpty(); }, 60000));
        const QByteArrayList starts = m_compressors.starts();
        QCOMPARE(starts.size(), 1);
        compressorPid = pid_t(starts.first().split(' ').first().toLong());
        QVERIFY(compressorPid > 0);
        QCOMPARE(::kill(compressorPid, SIGSTOP), 0);
    }

    if (stop == QLatin1String("ditto")) {
        QCOMPARE(::kill(dittoPid, SIGTERM), 0);
    } else if (stop == QLatin1String("group")) {
        QCOMPARE(::kill(-dittoPid, SIGTERM), 0);
    } else {
        QCOMPARE(::kill(compressorPid, SIGKILL), 0);
    }
    if (!zip)
        ::kill(compressorPid, SIGCONT);

    const bool finished = process.waitForFinished(120000);
    if (!finished)
        ::kill(-dittoPid, SIGKILL);
    QVERIFY(finished);
    const QByteArray err = process.readAllStandardError();
    if (stop == QLatin1String("compressor")) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(err, "ditto: " + bytes(archive) + ": the compressor failed (" +
                          parallelCommand(mode).first() + ")\n");
    } else {
        // Ended by the signal itself, as if it had not been caught, and
        // quietly: the compressor's end is no failure of its own.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGTERM);
        QCOMPARE(err, QByteArray());
    }
    QCOMPARE(folderContents(outDir), QStringList());
    if (zip)
        return;
    // ditto waited for its compressor: nothing of it is left, not even an
    // unreaped process.
    errno = 0;
    QCOMPARE(::kill(compressorPid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestDittoFailures::failurePathsFreeEverything_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s with an unreadable file", m.constData())
            << QStringLiteral("unreadable") << mode;
        QTest::addRow("%s that cannot be written", m.constData()) << QStringLiteral("full") << mode;
        QTest::addRow("%s of a missing source", m.constData()) << QStringLiteral("missing") << mode;
    }
}

// The same program built with the address sanitizer: a failing run must give
// back everything it took, the archive writer's buffers included.
void TestDittoFailures::failurePathsFreeEverything()
{
    QFETCH(QString, problem);
    QFETCH(QString, mode);
    const QString checked = QStringLiteral(TAVREL_DITTO_ASAN);
    QVERIFY2(QFileInfo(checked).isExecutable(), qPrintable(checked));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    std::function<void()> setup = withoutReadOverride;
    if (problem != QLatin1String("missing")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        writeFile(src + "/big.bin", noise(300 * 1024));
        writeFile(src + "/secret.txt", "secret\n",
                  problem == QLatin1String("unreadable") ? 0000 : 0644);
        writeFile(src + "/z.txt", "z\n");
    }
    if (problem == QLatin1String("full"))
        setup = withSmallFileLimit;
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));

    const QStringList args = modeArgs(mode)
                             << QFile::decodeName(src) << outDir + "/Data" + extensionOf(mode);
    const Result r = execute(checked, args, QString(), setup);
    QVERIFY(r.finished);
    QVERIFY2(!r.err.contains("Sanitizer"), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("ditto: "), r.err.constData());
    QCOMPARE(folderContents(outDir), QStringList());
}

QTEST_GUILESS_MAIN(TestDittoFailures)
#include "tst_ditto_failures.moc"
