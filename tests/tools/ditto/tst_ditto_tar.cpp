// SPDX-License-Identifier: MIT
// ditto writing tar archives (compress, gzip, bzip2): exact round trips and
// files beyond 4 GiB.

#include "DittoCase.h"

class TestDittoTar : public DittoTest
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareTools(); }
    void tarRoundTripIsExact_data();
    void tarRoundTripIsExact();
    void tarKeepsFilesBeyond4GiB();
};

void TestDittoTar::tarRoundTripIsExact_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("top");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("parallel"); // pigz and lbzip2 on PATH
    for (const QString& mode : kTarModes) {
        const QByteArray m = mode.toUtf8();
        const QString tree = QStringLiteral("tree");
        const QString file = QStringLiteral("file");
        QTest::addRow("%s keeps a tree of odd names", m.constData())
            << mode << QByteArray("Odd names") << tree << true;
        QTest::addRow("%s keeps a folder named with a leading backslash", m.constData())
            << mode << QByteArray("\\Back") << tree << true;
        QTest::addRow("%s keeps a file named with a leading at sign", m.constData())
            << mode << QByteArray("@at.txt") << file << true;
        QTest::addRow("%s keeps an empty folder named with a leading dash", m.constData())
            << mode << QByteArray("-dash") << QStringLiteral("empty") << true;
        QTest::addRow("%s keeps a link as a link, not what it points to", m.constData())
            << mode << QByteArray("link") << QStringLiteral("link") << true;
        QTest::addRow("%s keeps a name with a line break and a byte outside UTF-8", m.constData())
            << mode << QByteArray("caf\xe9\nnote") << file << true;
        if (!parallelCommand(mode).isEmpty())
            QTest::addRow("%s keeps a tree of odd names without pigz or lbzip2", m.constData())
                << mode << QByteArray("Odd names") << tree << false;
    }
}

// Whatever the item and its names, bsdtar gives back exactly what was
// stored: names byte for byte, types, permissions, times to the second,
// contents, link targets. The archive is restricted pax, as bsdtar writes
// by default: plain ustar headers, and a pax record only for names that
// ustar cannot hold, with their raw bytes.
void TestDittoTar::tarRoundTripIsExact()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, top);
    QFETCH(QString, kind);
    QFETCH(bool, parallel);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const RemovedAtEnd cleanup(bytes(tmp.path()));
    const QByteArray src = bytes(tmp.path()) + '/' + top;
    if (kind == QLatin1String("tree")) {
        makeOddTree(src);
    } else if (kind == QLatin1String("file")) {
        writeFile(src, noise(100 * 1024), 0751);
    } else if (kind == QLatin1String("empty")) {
        QCOMPARE(::mkdir(src.constData(), 0750), 0);
    } else {
        writeFile(bytes(tmp.filePath(QStringLiteral("target.txt"))), "target\n");
        QCOMPARE(::symlink("target.txt", src.constData()), 0);
    }
    if (QTest::currentTestFailed())
        return;
    if (kind != QLatin1String("tree"))
        setTimes(src, 1700000000, 0);

    // Typed as a job types it, with the name as bytes.
    const QString archive = tmp.filePath(QStringLiteral("Result") + extensionOf(mode));
    m_compressors.take();
    const Result r = runShell(
        QStringLiteral("PATH=\"$p\" exec \"$d\" -c -t %1 -X --rsrc -V -- \"$s\" \"$a\"").arg(mode),
        {{QStringLiteral("p"), bytes(m_compressors.path(parallel))},
         {QStringLiteral("d"), bytes(ditto())},
         {QStringLiteral("s"), src},
         {QStringLiteral("a"), bytes(archive)}});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    // Compressed on every core where that can be done, by libarchive
    // otherwise; compress always by libarchive.
    QCOMPARE(m_compressors.take(), parallel ? parallelCommand(mode) : QByteArrayList());
    QCOMPARE(lines(r.out), storedNames(src, top, true, true));
    QCOMPARE(lines(r.out).size(), findCount(src));
    verifyArchive(archive, mode);

    QList<TarHeader> headers;
    parseTar(decompressed(archive, mode), headers);
    if (QTest::currentTestFailed())
        return;
    QByteArrayList names;
    for (const TarHeader& h : std::as_const(headers)) {
        names << h.name;
        QVERIFY2(QByteArray("052").contains(h.type), h.name.constData());
        if (isAscii(h.name) && isAscii(h.target))
            QVERIFY2(h.pax.isEmpty(), h.name.constData());
        else
            QCOMPARE(h.pax.value("hdrcharset"), QByteArray("BINARY"));
    }
    QCOMPARE(names, storedNames(src, top, true, false));

    // -P: bsdtar would otherwise drop a leading backslash from names, as it
    // does the slash of an absolute path.
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const Result x = execute(QStringLiteral("bsdtar"),
                             {QStringLiteral("-x"), QStringLiteral("-P"), QStringLiteral("-f"),
                              archive, QStringLiteral("-C"), out});
    QVERIFY2(x.finished && x.exitCode == 0 && x.err.isEmpty(), x.err.constData());
    QCOMPARE(namesIn(bytes(out)), QByteArrayList{top});
    QCOMPARE(snapshot(bytes(out) + '/' + top, Times::Seconds), snapshot(src, Times::Seconds));
}

// Sizes beyond 32 bits come through whole. The file is sparse and its data
// is streamed, so it costs time but neither disk nor memory.
void TestDittoTar::tarKeepsFilesBeyond4GiB()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Big")));
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    const qint64 hole = qint64(4) << 30;
    {
        const int fd = ::open((src + "/huge").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        const bool written = ::pwrite(fd, "tail", 4, hole) == 4;
        ::close(fd);
        QVERIFY(written);
    }
    writeFile(src + "/z.txt", "z\n");

    // compress is the quickest of the three to write and to read back.
    const QString archive = tmp.filePath(QStringLiteral("Big.tar.Z"));
    const Result r = runDitto({QStringLiteral("-c"), QStringLiteral("-t"),
                               QStringLiteral("compress"), QFile::decodeName(src), archive});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);

    // The entries' data in a row, read in one pass: the big file's ends in
    // its last bytes, and the next entry starts right after, which a size
    // cut to 32 bits would shift by 4 GiB. bsdtar complains on standard
    // error about anything it cannot read.
    const Result x = runShell(QStringLiteral("bsdtar -x -O -f \"$a\" | tail -c 6"),
                              {{QStringLiteral("a"), bytes(archive)}});
    QVERIFY(x.finished);
    QCOMPARE(x.err, QByteArray());
    QCOMPARE(x.out, QByteArray("tailz\n"));
}

QTEST_GUILESS_MAIN(TestDittoTar)
#include "tst_ditto_tar.moc"
