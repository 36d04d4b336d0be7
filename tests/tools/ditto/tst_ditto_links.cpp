// SPDX-License-Identifier: MIT
// What a tree holds besides files and folders: hard links stored once in a
// tar, special files skipped, another file system's mount point left empty.

#include "DittoCase.h"

class TestDittoLinks : public DittoTest
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareTools(); }
    void tarStoresHardLinksOnce_data();
    void tarStoresHardLinksOnce();
    void specialFilesAreSkipped_data();
    void specialFilesAreSkipped();
    void oneFileSystemKeepsMountPointEmpty_data();
    void oneFileSystemKeepsMountPointEmpty();
};

void TestDittoLinks::tarStoresHardLinksOnce_data()
{
    // The names of each file below the item, the first being the one the
    // walk meets first; the first group is a large file that does not
    // compress. `outside` gives that file one more name beside the item.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<QByteArrayList>>("groups");
    QTest::addColumn<bool>("outside");
    for (const QString& mode : kTarModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s stores the second name of a pair as a link to the first", m.constData())
            << mode << QList<QByteArrayList>{{"a.bin", "b.bin"}} << false;
        QTest::addRow("%s links three names in different folders to the first", m.constData())
            << mode
            << QList<QByteArrayList>{{"one/x.bin", "two/deeper/z.bin", "two/y.bin"},
                                     {"one/note.txt", "two/note.txt"}}
            << false;
        QTest::addRow("%s stores the data of a file whose other name is outside", m.constData())
            << mode << QList<QByteArrayList>{{"inside.bin"}} << true;
        QTest::addRow("%s links names with a line break, a byte outside UTF-8 and a dash",
                      m.constData())
            << mode
            << QList<QByteArrayList>{{"-first\nname \xe9.bin", "sub/-second\n\xff.bin"},
                                     {"-x\xe9", "sub/-y\n"}}
            << false;
    }
}

// Each file is stored once, under the first of its names in the item; the
// others are hard-link entries naming it, so that bsdtar and GNU tar both
// make the same names of one file again, with its data.
void TestDittoLinks::tarStoresHardLinksOnce()
{
    QFETCH(QString, mode);
    QFETCH(QList<QByteArrayList>, groups);
    QFETCH(bool, outside);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const RemovedAtEnd cleanup(bytes(tmp.path()));
    const QByteArray top = "Linked";
    const QByteArray src = bytes(tmp.path()) + '/' + top;
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    const int bigSize = 1 << 20;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const QByteArrayList& names = groups[g];
        for (const QByteArray& name : names) {
            for (qsizetype slash = name.indexOf('/'); slash >= 0;
                 slash = name.indexOf('/', slash + 1))
                ::mkdir((src + '/' + name.left(slash)).constData(), 0755);
        }
        const QByteArray first = src + '/' + names.first();
        writeFile(first, g == 0 ? noise(bigSize) : "group " + QByteArray::number(g) + '\n', 0640);
        for (qsizetype i = 1; i < names.size(); ++i)
            QCOMPARE(::link(first.constData(), (src + '/' + names[i]).constData()), 0);
    }
    if (outside)
        QCOMPARE(::link((src + '/' + groups.first().first()).constData(),
                        (bytes(tmp.path()) + "/elsewhere.bin").constData()),
                 0);
    writeFile(src + "/plain.txt", "one name\n");
    if (QTest::currentTestFailed())
        return;

    const QString archive = tmp.filePath(QStringLiteral("Linked") + extensionOf(mode));
    const Result r =
        runShell(QStringLiteral("exec \"$d\" -c -t %1 -X --rsrc -V -- \"$s\" \"$a\"").arg(mode),
                 {{QStringLiteral("d"), bytes(ditto())},
                  {QStringLiteral("s"), src},
                  {QStringLiteral("a"), bytes(archive)}});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    // Every name is an item of its own, as a count of the tree has it.
    QCOMPARE(lines(r.out), storedNames(src, top, true, true));
    QCOMPARE(lines(r.out).size(), findCount(src));
    verifyArchive(archive, mode);

    // The first name carries the data; the later ones name it, byte for byte.
    QMap<QByteArray, QByteArray> expectedTarget;
    for (const QByteArrayList& names : std::as_const(groups))
        for (qsizetype i = 1; i < names.size(); ++i)
            expectedTarget.insert(top + '/' + names[i], top + '/' + names.first());
    QList<TarHeader> headers;
    parseTar(decompressed(archive, mode), headers);
    if (QTest::currentTestFailed())
        return;
    QByteArrayList stored;
    QMap<QByteArray, QByteArray> targets;
    for (const TarHeader& h : std::as_const(headers)) {
        stored << h.name;
        if (h.type == '1')
            targets.insert(h.name, h.target);
        else
            QVERIFY2(h.type == '0' || h.type == '5', h.name.constData());
        if (!isAscii(h.name) || !isAscii(h.target))
            QCOMPARE(h.pax.value("hdrcharset"), QByteArray("BINARY"));
    }
    QCOMPARE(stored, storedNames(src, top, true, false));
    QCOMPARE(targets, expectedTarget);
    const Result listing = runShell(QStringLiteral("LC_ALL=C exec bsdtar -t -v -f \"$a\""),
                                    {{QStringLiteral("a"), bytes(archive)}});
    QVERIFY2(listing.finished && listing.exitCode == 0, listing.err.constData());
    QCOMPARE(listing.out.count("\nh") + (listing.out.startsWith('h') ? 1 : 0),
             qsizetype(expectedTarget.size()));
    // Noise does not compress: two copies of it would take twice its size.
    const qint64 size = QFileInfo(archive).size();
    QVERIFY2(size > bigSize && size < 2 * bigSize, QByteArray::number(size).constData());

    // What the names of one file are, told by the inodes of a tree.
    const auto linkGroups = [](const QByteArray& root) {
        QMap<ino_t, QByteArrayList> byInode;
        for (const Entry& e : entries(root))
            if (S_ISREG(e.st.st_mode))
                byInode[e.st.st_ino] << e.rel;
        QList<QByteArrayList> out;
        for (const QByteArrayList& names : std::as_const(byInode))
            out << names;
        std::sort(out.begin(), out.end());
        return out;
    };
    const QList<QByteArrayList> expectedGroups = linkGroups(src);
    QList<QByteArrayList> sorted = groups;
    for (QByteArrayList& names : sorted)
        std::sort(names.begin(), names.end());
    sorted << QByteArrayList{"plain.txt"};
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(expectedGroups, sorted);

    const QList<std::pair<QString, QString>> readers{
        {QStringLiteral("bsdtar"), QStringLiteral("exec bsdtar -x -f \"$a\" -C \"$o\"")},
        // GNU tar notes the pax record that marks names as raw bytes, and
        // takes them as they are.
        {QStringLiteral("GNU tar"),
         QStringLiteral("exec tar --warning=no-unknown-keyword -x -f \"$a\" -C \"$o\"")}};
    for (const auto& [reader, line] : readers) {
        const QByteArray out = bytes(tmp.path()) + "/by " + reader.toUtf8();
        QCOMPARE(::mkdir(out.constData(), 0755), 0);
        const Result x =
            runShell(line, {{QStringLiteral("a"), bytes(archive)}, {QStringLiteral("o"), out}});
        QVERIFY2(x.finished && x.exitCode == 0 && x.err.isEmpty(),
                 qPrintable(reader + QStringLiteral(": ") + QString::fromLocal8Bit(x.err)));
        QCOMPARE(namesIn(out), QByteArrayList{top});
        QCOMPARE(snapshot(out + '/' + top, Times::Seconds), snapshot(src, Times::Seconds));
        QCOMPARE(linkGroups(out + '/' + top), expectedGroups);
    }
}

void TestDittoLinks::specialFilesAreSkipped_data()
{
    QTest::addColumn<QByteArrayList>("specials");
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes) {
        const QByteArray m = mode.toUtf8();
        QTest::addRow("%s leaves out a named pipe", m.constData())
            << QByteArrayList{"pipe"} << mode;
        QTest::addRow("%s leaves out a socket", m.constData())
            << QByteArrayList{"sub/socket"} << mode;
        QTest::addRow("%s leaves out a device node", m.constData())
            << QByteArrayList{"sub/null"} << mode;
        QTest::addRow("%s leaves out one of each", m.constData())
            << QByteArrayList{"pipe", "sub/null", "sub/socket"} << mode;
    }
}

// Pipes, sockets and device nodes have no contents to store: each is named
// as skipped, everything else is written, and the distinct exit status lets
// the caller keep the result while telling what is missing from it.
void TestDittoLinks::specialFilesAreSkipped()
{
    QFETCH(QByteArrayList, specials);
    QFETCH(QString, mode);
    const bool archive = isArchive(mode);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    QCOMPARE(::mkdir((src + "/sub").constData(), 0755), 0);
    writeFile(src + "/a.txt", "a\n");
    writeFile(src + "/sub/b.txt", noise(100 * 1024));
    writeFile(src + "/z.txt", "z\n");
    const QByteArrayList regular = storedNames(src, "Data", archive, false);
    for (const QByteArray& special : std::as_const(specials)) {
        const QByteArray path = src + '/' + special;
        if (special.endsWith("pipe")) {
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else if (special.endsWith("socket")) {
            makeSocket(path);
        } else if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            QSKIP("creating a device node needs root");
        }
        if (QTest::currentTestFailed())
            return;
    }
    const qsizetype items = entries(src).size();
    QCOMPARE(findCount(src), items);

    const QString dst =
        tmp.filePath(archive ? QStringLiteral("Data") + extensionOf(mode) : QStringLiteral("Copy"));
    QStringList args{QStringLiteral("-V")};
    args << modeArgs(mode);
    const Result r = runDitto(args << QFile::decodeName(src) << dst);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 3);

    QByteArrayList expected;
    for (const QByteArray& special : std::as_const(specials))
        expected << "ditto: " + (archive ? "Data" : src) + '/' + special +
                        ": skipped: not a regular file, folder or link";
    QCOMPARE(lines(r.err), expected);
    QCOMPARE(lines(r.out).size() + lines(r.err).size(), items);

    if (archive) {
        verifyArchive(dst, mode);
        QCOMPARE(archivedNames(dst, mode), regular);
    } else {
        QCOMPARE(storedNames(bytes(dst), "Data", false, false), regular);
    }
}

namespace {

// A file system mounted for the length of a test.
class Mount
{
public:
    explicit Mount(const QByteArray& path)
        : m_path(path),
          m_mounted(::mount("tavrel-test", path.constData(), "tmpfs", 0, "size=1m,mode=0755") == 0)
    {
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted;
};

} // namespace

void TestDittoLinks::oneFileSystemKeepsMountPointEmpty_data()
{
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes)
        QTest::newRow(mode.toUtf8().constData()) << mode;
}

// With -X a folder on another file system is kept as an empty folder, as
// `find -xdev` lists it, so the lines printed still match that count.
void TestDittoLinks::oneFileSystemKeepsMountPointEmpty()
{
    QFETCH(QString, mode);
    const bool archive = isArchive(mode);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    QCOMPARE(::mkdir(src.constData(), 0755), 0);
    QCOMPARE(::mkdir((src + "/mnt").constData(), 0755), 0);
    writeFile(src + "/a.txt", "a\n");
    writeFile(src + "/z.txt", "z\n");
    const Mount mount(src + "/mnt");
    if (!mount.isMounted())
        QSKIP("mounting a file system needs root");
    writeFile(src + "/mnt/elsewhere.txt", "elsewhere\n");

    const Result find =
        execute(QStringLiteral("find"), {QFile::decodeName(src), QStringLiteral("-xdev")});
    QCOMPARE(find.exitCode, 0);
    QCOMPARE(lines(find.out).size(), 4);

    const QString dst =
        tmp.filePath(archive ? QStringLiteral("Data") + extensionOf(mode) : QStringLiteral("Copy"));
    QStringList args{QStringLiteral("-V"), QStringLiteral("-X")};
    args << modeArgs(mode);
    const Result r = runDitto(args << QFile::decodeName(src) << dst);
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out).size(), lines(find.out).size());

    if (archive) {
        QCOMPARE(archivedNames(dst, mode),
                 (QByteArrayList{"Data/", "Data/a.txt", "Data/mnt/", "Data/z.txt"}));
    } else {
        QCOMPARE(storedNames(bytes(dst), "Data", true, false),
                 (QByteArrayList{"Data/", "Data/a.txt", "Data/mnt/", "Data/z.txt"}));
    }
}

QTEST_GUILESS_MAIN(TestDittoLinks)
#include "tst_ditto_links.moc"
