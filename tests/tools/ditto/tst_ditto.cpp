// SPDX-License-Identifier: MIT
// ditto copying and zipping real trees: what the copy and the zip hold, the
// lines it prints, the names it is given, what it refuses. DittoCase.h says
// how the results are checked.

#include "DittoCase.h"

// Runs the ditto tool on trees made for each test and checks its exit status, its output and what
// it leaves on disk. Every test works in its own temporary directory, so neither tests nor data
// rows see each other's files. The usual path is to build a source, run ditto on it, then compare
// the result with the source itself, read from disk. Archives are also opened with other programs,
// so that a mistake in writing them cannot be hidden by a matching one in reading.
class TestDitto : public DittoTest
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function and runs none of them if it fails, so
    // the tools are ready for every test.
    void initTestCase() { prepareTools(); }
    void copyKeepsTree();
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills a table,
    // and the test then runs once for each row. Renaming one without the other breaks the pair.
    void archiveIsPortableZip_data();
    void archiveIsPortableZip();
    void verboseLinesCountItems_data();
    void verboseLinesCountItems();
    void dashNamesAfterDoubleDash();
    void refusesExistingDestination_data();
    void refusesExistingDestination();
    void archiveFlagsOnlyUtf8Names();
    void rejectsBadArguments_data();
    void rejectsBadArguments();
};

void TestDitto::copyKeepsTree()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Photos")));
    const QByteArray dst = bytes(tmp.filePath(QStringLiteral("Copy")));
    makeTree(src);
    // A failed check inside a helper returns only from that helper, so without this test the
    // function would go on with a half-made tree and report misleading differences.
    if (QTest::currentTestFailed())
        return;

    const Result r =
        runDitto({QStringLiteral("--rsrc"), QFile::decodeName(src), QFile::decodeName(dst)});
    QVERIFY(r.finished);
    // Error output is compared before the exit status, so that a failing run shows ditto's own
    // message and not just a number.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(snapshot(dst, Times::Exact), snapshot(src, Times::Exact));
}

void TestDitto::archiveIsPortableZip_data()
{
    // The kind picks the branch that builds the source, and top is both its name on disk and the
    // first part of every stored name.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("top");
    // Expanded again and compared, and every entry's data read back by
    // Python too; unzip -t reads all of it in every case. Not for the 4 GiB
    // file, for the time it takes, nor for 65,536 empty files, whose names
    // the listings check.
    QTest::addColumn<bool>("expand");
    QTest::newRow("everyday names keep their modes, times and links")
        << QStringLiteral("everyday") << QByteArray("Photos") << true;
    QTest::newRow("empty files and folders are stored")
        << QStringLiteral("empty") << QByteArray("Blank") << true;
    QTest::newRow("files over several pieces come back byte for byte")
        << QStringLiteral("pieces") << QByteArray("Large") << true;
    QTest::newRow("a single file over several pieces comes back byte for byte")
        << QStringLiteral("piecesfile") << QByteArray("one.bin") << true;
    // The count in the classic end record has 16 bits, so it cannot hold the 65,536 files made for
    // this row.
    QTest::newRow("more than 65,535 entries take Zip64 end records")
        << QStringLiteral("many") << QByteArray("Many") << false;
    // Classic size fields have 32 bits, which a file of 4 GiB and 4 bytes overflows.
    QTest::newRow("a sparse file over 4 GiB takes Zip64 sizes")
        << QStringLiteral("huge") << QByteArray("Huge") << false;
}

// Whatever the tree, the archive is one that other readers accept whole
// (unzip, Python's zipfile, bsdtar), with every entry named, typed, timed and
// permitted as the item it stores, and expanding it gives the tree back.
void TestDitto::archiveIsPortableZip()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, top);
    QFETCH(bool, expand);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is needed to read the archive as another reader does");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Locals are destroyed in reverse order, so this guard acts before tmp removes its directory.
    // It has to stay declared after tmp.
    const RemovedAtEnd cleanup(bytes(tmp.path()));
    const QByteArray src = bytes(tmp.path()) + '/' + top;
    qint64 hugeSize = 0;
    if (kind == QLatin1String("everyday")) {
        makeTree(src);
    } else if (kind == QLatin1String("empty")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        writeFile(src + "/empty.txt", QByteArray());
        QCOMPARE(::mkdir((src + "/nothing").constData(), 0700), 0);
        writeFile(src + "/nothing/also empty", QByteArray(), 0600);
        writeFile(src + "/z.txt", "z\n");
    } else if (kind == QLatin1String("pieces")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        // Pieces are 1 MiB: prose that deflates across piece borders,
        // noise that is stored as it is, and a file that changes from one
        // to the other in the middle of a piece.
        writeFile(src + "/prose.txt", prose(3 * 1024 * 1024 + 12345));
        // Sizes are chosen around the borders: the prose file ends 12,345 bytes into a fourth
        // piece, and this one has a fourth piece of a single byte.
        writeFile(src + "/noise.bin", noise(3 * 1024 * 1024 + 1));
        // The first change comes at 1.5 MiB, halfway through the second piece, and the second at 3
        // MiB, right on a border. The last piece is 1000 KiB, a little short of full.
        writeFile(src + "/mixed.dat", prose(1536 * 1024) + noise(1536 * 1024) + prose(1000 * 1024));
        // Ends on a border, so no short piece follows to mark the end of the data.
        writeFile(src + "/exactly two pieces", prose(2 * 1024 * 1024));
    } else if (kind == QLatin1String("piecesfile")) {
        // Here the source is the file itself, with no folder around it. The noise starts 7 bytes
        // into the third piece and ends 7 bytes into the fourth.
        writeFile(src, prose(2 * 1024 * 1024 + 7) + noise(1024 * 1024), 0640);
    } else if (kind == QLatin1String("many")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        for (int i = 0; i < 65536; ++i) {
            // Padding to five digits gives f00000 to f65535, so order by name is also order by
            // number.
            const QByteArray name = src + "/f" + QByteArray::number(i).rightJustified(5, '0');
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY2(fd >= 0, name.constData());
            ::close(fd);
        }
    } else {
        // Sparse: it costs neither disk nor memory, only the time to read.
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        // The cast comes before the shift because 4 << 30 does not fit in a 32-bit int. The result
        // is 4,294,967,300.
        hugeSize = (qint64(4) << 30) + 4;
        const int fd = ::open((src + "/huge").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        // Writing 4 bytes at offset 4,294,967,296 sets the file's full length and leaves a hole
        // before them. The outcome is kept in a variable so that the descriptor is closed before a
        // failed check can return.
        const bool written = ::pwrite(fd, "tail", 4, hugeSize - 4) == 4;
        ::close(fd);
        QVERIFY(written);
        // A small neighbour for the huge file: the version check below wants 45 for the one and 20
        // for the other, so Zip64 must be used per entry and not for the whole archive.
        writeFile(src + "/z.txt", "z\n");
    }
    if (QTest::currentTestFailed())
        return;
    // The last argument chooses between names as stored (false) and names as ditto prints them
    // (true), where a line break is escaped. The order matters too, since the lists are compared
    // element by element.
    const QByteArrayList names = storedNames(src, top, true, false);

    const QString archive = tmp.filePath(QStringLiteral("Result.zip"));
    const Result r = runDitto({QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--rsrc"),
                               QStringLiteral("-V"), QFile::decodeName(src), archive});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out), storedNames(src, top, true, true));

    const Result test = execute(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    QVERIFY2(test.finished && test.exitCode == 0, test.out + test.err);
    QCOMPARE(archivedNames(archive, QStringLiteral("zip")), names);
    // The shell is there to set the locale for this one command, as bsdtar may escape non-ASCII
    // names outside a UTF-8 locale. The path travels in a variable and is quoted, so its
    // characters need no escaping.
    const Result listed = runShell(QStringLiteral("LC_ALL=C.UTF-8 exec bsdtar -t -f \"$a\""),
                                   {{QStringLiteral("a"), bytes(archive)}});
    QVERIFY2(listed.finished && listed.exitCode == 0 && listed.err.isEmpty(),
             listed.err.constData());
    QCOMPARE(lines(listed.out), names);

    // Python's reader checks the Zip64 records it meets and every entry's
    // check sum; it prints each entry's name (as bytes), size and the
    // version needed to extract it.
    const Result py =
        execute(python, {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip() if sys.argv[2] == 'read' else None
    if bad is not None:
        sys.exit('damaged: ' + bad)
    for info in z.infolist():
        raw = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), info.file_size, info.extract_version)
)"),
                         archive, expand ? QStringLiteral("read") : QStringLiteral("list")});
    QVERIFY2(py.finished && py.exitCode == 0, py.err.constData());
    const QByteArrayList pyLines = lines(py.out);
    // Must come before the loop, which indexes pyLines by the length of names.
    QCOMPARE(pyLines.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArrayList fields = pyLines[i].split(' ');
        QCOMPARE(fields.value(0), names[i].toHex());
        // The limit itself counts as big: 0xffffffff in a 32-bit size field means that the real
        // size is in the Zip64 record. Version 45 stands for 4.5, which brought Zip64, and 20 for
        // 2.0.
        const bool big = fields.value(1).toLongLong() >= 0xffffffffLL;
        QCOMPARE(fields.value(2), big ? QByteArray("45") : QByteArray("20"));
    }
    // The loop judges each entry by the size it reports, so a size cut to 32 bits would pass
    // there: 4,294,967,300 would become 4 with version 20. This check pins the true size.
    if (kind == QLatin1String("huge"))
        QVERIFY(pyLines.contains(QByteArray("Huge/huge").toHex() + ' ' +
                                 QByteArray::number(hugeSize) + " 45"));

    const Result info =
        execute(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-T"), archive});
    QCOMPARE(info.exitCode, 0);
    const QByteArrayList listing = actualListing(info.out);
    QCOMPARE(listing, expectedListing(src, top));
    // Fixed expectations besides the computed listing, so that an error shared by both sides of
    // that comparison still shows for an executable, a link and a folder.
    if (kind == QLatin1String("everyday")) {
        // The space before the name makes it match a whole name and not the end of a longer path.
        // A missing name gives an empty line, which fails the startsWith checks.
        const auto line = [&listing](const QByteArray& name) {
            const auto it =
                std::find_if(listing.begin(), listing.end(),
                             [&name](const QByteArray& l) { return l.endsWith(' ' + name); });
            return it == listing.end() ? QByteArray() : *it;
        };
        QVERIFY(line("Photos/run.sh").startsWith("-rwxr-xr-x "));
        QVERIFY(line("Photos/link").startsWith('l'));
        QVERIFY(line("Photos/empty/").startsWith('d'));
    }
    if (!expand)
        return;

    // unzip restores no times on links; everything else must come back.
    const QString out = tmp.filePath(QStringLiteral("unzipped"));
    const Result x = execute(QStringLiteral("unzip"),
                             {QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
    QVERIFY2(x.finished && x.exitCode == 0, x.out + x.err);
    // Times need to agree only to the second here, whereas a plain copy must match exactly.
    QCOMPARE(snapshot(bytes(out) + '/' + top, Times::SecondsButNotLinks),
             snapshot(src, Times::SecondsButNotLinks));
}

void TestDitto::verboseLinesCountItems_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s single file", m.constData()) << QStringLiteral("file") << mode;
        QTest::addRow("%s folder tree", m.constData()) << QStringLiteral("tree") << mode;
        QTest::addRow("%s line break in name", m.constData())
            << QStringLiteral("linebreak") << mode;
    }
}

void TestDitto::verboseLinesCountItems()
{
    QFETCH(QString, kind);
    QFETCH(QString, mode);
    const bool archive = isArchive(mode);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());

    QByteArray top;
    // The expected count is written by hand for each kind and includes the top item, so a lone
    // file is 1 and a folder with one file is 2.
    qsizetype items = 0;
    if (kind == QLatin1String("file")) {
        top = "single file.txt";
        writeFile(bytes(tmp.filePath(QString::fromUtf8(top))), "one\n");
        items = 1;
    } else if (kind == QLatin1String("tree")) {
        top = "Photos";
        makeTree(bytes(tmp.filePath(QString::fromUtf8(top))));
        if (QTest::currentTestFailed())
            return;
        // Has to match what makeTree creates, the top folder included; adding an item there means
        // changing this number.
        items = 11;
    } else {
        top = "Notes";
        QCOMPARE(::mkdir(bytes(tmp.filePath(QString::fromUtf8(top))).constData(), 0755), 0);
        writeFile(bytes(tmp.filePath(QStringLiteral("Notes/two\nlines.txt"))), "two\n");
        items = 2;
    }
    const QByteArray src = bytes(tmp.filePath(QString::fromUtf8(top)));
    const QByteArray dst = bytes(tmp.filePath(QStringLiteral("Result") + extensionOf(mode)));

    QStringList args{QStringLiteral("-V")};
    args << modeArgs(mode);
    const Result r = runDitto(args << QFile::decodeName(src) << QFile::decodeName(dst));
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);

    const QByteArrayList printed = lines(r.out);
    QCOMPARE(printed.size(), items);
    // The hand-written number and the count taken from src must both agree with the output, so
    // neither a wrong constant nor a skipped item goes unnoticed.
    QCOMPARE(printed.size(), findCount(src));
    // Archive lines are the stored entry names; copy lines the paths made.
    QCOMPARE(printed,
             archive ? storedNames(src, top, true, true) : storedNames(src, dst, false, true));
    // The expected text holds a backslash and an n, not a real line break. A raw break would split
    // the item over two lines and make the count 3 instead of 2.
    if (kind == QLatin1String("linebreak"))
        QVERIFY(printed.last().endsWith("/two\\nlines.txt"));
    // Listers print a line break in their own ways; the round trip below
    // checks such names exactly.
    if (archive && kind != QLatin1String("linebreak"))
        QCOMPARE(archivedNames(QFile::decodeName(dst), mode), storedNames(src, top, true, false));
}

void TestDitto::dashNamesAfterDoubleDash()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Ditto runs inside this directory so that the names can be given bare; an absolute path
    // starts with a slash and would not test the leading dash.
    const QString cwd = tmp.path();
    writeFile(bytes(tmp.filePath(QStringLiteral("-x"))), "dash\n");

    Result r = runDitto({QStringLiteral("--"), QStringLiteral("-x"), QStringLiteral("-y")}, cwd);
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QFile copy(tmp.filePath(QStringLiteral("-y")));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("dash\n"));

    r = runDitto({QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--"),
                  QStringLiteral("-x"), QStringLiteral("-x.zip")},
                 cwd);
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    // The archive is named with ./ in front because unzip would otherwise read -x.zip as options
    // of its own.
    const Result names =
        execute(QStringLiteral("unzip"), {QStringLiteral("-Z1"), QStringLiteral("./-x.zip")}, cwd);
    QCOMPARE(names.out, QByteArray("-x\n"));

    // The value of -t may follow in the same word, as with getopt.
    r = runDitto({QStringLiteral("-ctgzip"), QStringLiteral("--"), QStringLiteral("-x"),
                  QStringLiteral("-x.tgz")},
                 cwd);
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(archivedNames(tmp.filePath(QStringLiteral("-x.tgz")), QStringLiteral("gzip")),
             QByteArrayList{"-x"});

    // Without "--" the same name is an option, and an unknown one.
    r = runDitto({QStringLiteral("-x"), QStringLiteral("-z")}, cwd);
    QVERIFY(r.finished);
    // Status 2 stands for bad arguments, while a refused destination gives 1, as
    // refusesExistingDestination checks.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("-z"))));
}

void TestDitto::refusesExistingDestination_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("folder");
    for (const QString& mode : kModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s onto file", m.constData()) << mode << false;
        QTest::addRow("%s onto folder", m.constData()) << mode << true;
    }
}

void TestDitto::refusesExistingDestination()
{
    QFETCH(QString, mode);
    QFETCH(bool, folder);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Photos")));
    makeTree(src);
    if (QTest::currentTestFailed())
        return;
    // The destination gets a folder to itself, so that the listing at the end shows any temporary
    // or partial file left beside it.
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));
    const QByteArray dst = bytes(outDir + QStringLiteral("/Existing"));
    if (folder) {
        QCOMPARE(::mkdir(dst.constData(), 0755), 0);
        writeFile(dst + "/keep.txt", "precious\n");
    } else {
        writeFile(dst, "precious\n");
    }
    // Taken before the run with exact times, so that even rewriting the destination with the same
    // contents would show.
    const QByteArrayList before = snapshot(dst, Times::Exact);

    const Result r = runDitto(modeArgs(mode) << QFile::decodeName(src) << QFile::decodeName(dst));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(lines(r.err).size(), 1);
    // The single error line must name the program, the path and the system's reason.
    QVERIFY2(r.err.startsWith("ditto: ") && r.err.contains("Existing") &&
                 r.err.contains("File exists"),
             r.err.constData());
    QCOMPARE(snapshot(dst, Times::Exact), before);
    QCOMPARE(folderContents(outDir), QStringList{QStringLiteral("Existing")});
}

// The UTF-8 flag promises readers a UTF-8 name; a name in another encoding
// must go without it, bytes unchanged, or strict readers refuse the archive.
void TestDitto::archiveFlagsOnlyUtf8Names()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is needed to read the archive as another reader does");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const RemovedAtEnd cleanup(bytes(tmp.path()));
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Names")));
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    // In UTF-8 the byte e9 opens a sequence of three bytes, but here the name ends after it, so it
    // is not valid UTF-8.
    writeFile(src + "/caf\xe9", "latin-1\n");
    writeFile(src + "/\xf0\x9f\x98\x80 smile.txt", "emoji\n");
    writeFile(src + "/plain.txt", "ascii\n");
    // Looks like UTF-8 but encodes a surrogate, which UTF-8 excludes.
    writeFile(src + "/half \xed\xa0\x80", "surrogate\n");
    const QString archive = tmp.filePath(QStringLiteral("Names.zip"));

    const Result r =
        runDitto({QStringLiteral("-c"), QStringLiteral("-k"), QFile::decodeName(src), archive});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);

    // Python's reader decodes every flagged name as UTF-8 when it opens the
    // archive, and takes the others as code page 437, which gives the bytes
    // back unchanged.
    const Result py = execute(python, {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('damaged: ' + bad)
    for info in z.infolist():
        utf8 = bool(info.flag_bits & 0x800)
        raw = info.orig_filename.encode('utf-8' if utf8 else 'cp437')
        print(int(utf8), raw.hex())
)"),
                                       archive});
    QVERIFY2(py.finished && py.exitCode == 0, py.err.constData());
    QByteArrayList expected;
    for (const QByteArray& name : storedNames(src, "Names", true, false)) {
        // A new decoder for each name, since it keeps state between calls and an error or
        // unfinished sequence would carry over to the next one.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(name);
        // A name is flagged if it is valid UTF-8 and not plain ASCII. The round trip is needed
        // besides hasError, because the decoder can hold back an unfinished sequence at the end,
        // like the lone e9, without reporting an error; the text then comes back shorter. So the
        // emoji name gives 1, and plain.txt and the other two give 0.
        const bool flagged = !decoder.hasError() && decoded.toUtf8() == name &&
                             std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        expected << QByteArray::number(flagged ? 1 : 0) + ' ' + name.toHex();
    }
    QCOMPARE(lines(py.out), expected);
    // These two lines make sure that the computed list really holds both cases, so the comparison
    // above cannot pass with one flag value throughout.
    QVERIFY(expected.contains("1 " + QByteArray("Names/\xf0\x9f\x98\x80 smile.txt").toHex()));
    QVERIFY(expected.contains("0 " + QByteArray("Names/caf\xe9").toHex()));

    const Result test = execute(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    QVERIFY2(test.finished && test.exitCode == 0, test.out + test.err);

    const QString out = tmp.filePath(QStringLiteral("unzipped"));
    // The -^ option lets unzip keep control characters in names, which it otherwise drops; a
    // changed name would make the snapshots differ.
    const Result x = execute(QStringLiteral("unzip"), {QStringLiteral("-^"), QStringLiteral("-q"),
                                                       archive, QStringLiteral("-d"), out});
    QVERIFY2(x.finished && x.exitCode == 0, x.out + x.err);
    // This tree has no links, so times can be compared for every item, unlike in
    // archiveIsPortableZip.
    QCOMPARE(snapshot(bytes(out + QStringLiteral("/Names")), Times::Seconds),
             snapshot(src, Times::Seconds));
}

void TestDitto::rejectsBadArguments_data()
{
    // Each row is a complete command line, run where only the file a exists. The rows cover the
    // number of operands, the place of options, unknown options, and -c, -k and -t in combinations
    // that do not fit together.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no operands") << QStringList();
    QTest::newRow("one operand") << QStringList{QStringLiteral("a")};
    QTest::newRow("three operands") << QStringList{"a", "b", "c"};
    QTest::newRow("option after operands") << QStringList{"a", "b", "-V"};
    QTest::newRow("unknown option") << QStringList{"-q", "a", "b"};
    QTest::newRow("unknown long option") << QStringList{"--verbose", "a", "b"};
    QTest::newRow("-c without -k or -t") << QStringList{"-c", "a", "b"};
    QTest::newRow("-k without -c") << QStringList{"-k", "a", "b"};
    QTest::newRow("-t without -c") << QStringList{"-t", "gzip", "a", "b"};
    QTest::newRow("-k and -t together") << QStringList{"-c", "-k", "-t", "gzip", "a", "b"};
    QTest::newRow("-t with an unknown compression") << QStringList{"-c", "-t", "lz4", "a", "b"};
    QTest::newRow("-t naming no compression") << QStringList{"-c", "a", "b", "-t"};
    QTest::newRow("-t without its value") << QStringList{"-c", "-t"};
}

void TestDitto::rejectsBadArguments()
{
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The source exists, so a refusal comes from the arguments and not from a missing file.
    writeFile(bytes(tmp.filePath(QStringLiteral("a"))), "a\n");

    const Result r = runDitto(args, tmp.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("usage: ditto"), r.err.constData());
    // Nothing may be created before the arguments are accepted: an output named b or c would
    // appear in this listing.
    QCOMPARE(folderContents(tmp.path()), QStringList{QStringLiteral("a")});
}

// Starts the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDitto)
#include "tst_ditto.moc"
