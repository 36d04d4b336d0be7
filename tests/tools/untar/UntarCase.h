// SPDX-License-Identifier: MIT
#pragma once
// Runs the real untar helper on archives made at test time with Python's
// tarfile, each holding what a hostile or careless archive can hold, and
// checks the folder afterwards: what must be there, what must not, and the
// rules that hold for every archive (nothing outside the folder, no special
// files, no set-ID or sticky bits, no owners, usable folders, the folder's
// own mode untouched, one line per entry).
//
// The tests run as root, so device nodes, owners and set-ID bits would
// really be created if the helper let them through.
//
// Every test runs twice: with igzip and lbzip2 on the helper's PATH, which it
// then decompresses gzip and bzip2 with, and without them, when libarchive
// does that work itself. The rules are the same either way.
//
// The helper runs on one core (TAVREL_UNTAR_WORKERS=1) unless a test says
// otherwise: every zip is expanded again by four workers, whatever the
// machine has, and must give the same folder and the same lines.

#include "common/ToolRun.h"
#include "common/Tree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <string_view>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using Result = ToolResult;

// `path`, when given, is the PATH the program runs with.
inline Result execute(const QString& program, const QStringList& args,
                      const QString& path = QString())
{
    return runTool(program, args, {QString(), path, {}});
}

inline QString untar()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/untar");
}

inline QByteArrayList lines(const QByteArray& text)
{
    return toolLines(text);
}

inline QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

inline QByteArray readAll(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

// Builds archives from a few lines of Python calling add(); see the rows.
const char* const Builder = R"(
import io, os, random, stat, sys, tarfile, time, zipfile
path, container, outside = sys.argv[1], sys.argv[2], sys.argv[3]
if container == 'garbage':
    open(path, 'wb').write(b'this is not an archive\n' * 40)
    sys.exit(0)
def noise(size):
    return random.Random(size).randbytes(size)
# Steps run once the archive is closed.
after = []
if container == 'zip':
    # The same entries in a zip, as a Unix writer stores them: the file type
    # and permissions in the high half of the external attributes. Entries are
    # stored unless `deflate` is given.
    import struct, warnings
    warnings.simplefilter('ignore')  # a name given twice is what some rows test
    archive = zipfile.ZipFile(path, 'w')
    types = {'file': stat.S_IFREG, 'dir': stat.S_IFDIR, 'symlink': stat.S_IFLNK,
             'char': stat.S_IFCHR, 'block': stat.S_IFBLK, 'fifo': stat.S_IFIFO}
    def add(name, kind='file', data=b'', mode=0o644, link='', mtime=1500000000, major=0, minor=0,
            deflate=False):
        info = zipfile.ZipInfo(os.fsdecode(name) + ('/' if kind == 'dir' else ''),
                               time.gmtime(mtime)[:6])
        info.create_system = 3
        info.external_attr = (types[kind] | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
        archive.writestr(info, os.fsencode(link) if kind == 'symlink' else data)
    # Changes 16 bytes of the data of the last entry named `name`, at
    # `fraction` of it, once the archive is written.
    def damage(name, fraction=0.5):
        info = [i for i in archive.infolist() if i.filename == name][-1]
        def flip():
            with open(path, 'r+b') as f:
                f.seek(info.header_offset + 26)
                skip = sum(struct.unpack('<HH', f.read(4)))
                at = info.header_offset + 30 + skip + int(info.compress_size * fraction)
                f.seek(at)
                bad = bytes(b ^ 0x55 for b in f.read(16))
                f.seek(at)
                f.write(bad)
        after.append(flip)
    # Damages the start of a deflated entry's data, which stops the inflating
    # at once, and the reading of the archive with it.
    def wreck(name):
        damage(name, 0)
else:
    mode = {'tgz': 'w:gz', 'tbz2': 'w:bz2'}.get(container, 'w')
    form = tarfile.PAX_FORMAT if container == 'pax' else tarfile.GNU_FORMAT
    archive = tarfile.open(path, mode, format=form)
    kinds = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE,
             'hardlink': tarfile.LNKTYPE, 'char': tarfile.CHRTYPE, 'block': tarfile.BLKTYPE,
             'fifo': tarfile.FIFOTYPE}
    def add(name, kind='file', data=b'', mode=0o644, link='', mtime=1500000000, major=0, minor=0):
        info = tarfile.TarInfo(os.fsdecode(name))
        info.type = kinds[kind]
        info.mode = mode
        info.linkname = os.fsdecode(link)
        info.mtime = mtime
        # Owners that exist nowhere: never to be restored.
        info.uid, info.gid, info.uname, info.gname = 4321, 8765, 'stranger', 'strangers'
        info.devmajor, info.devminor = major, minor
        info.size = len(data) if kind == 'file' else 0
        archive.addfile(info, io.BytesIO(data) if info.size else None)
)";

// What must be found at a path below the test folder afterwards.
struct Expect
{
    QByteArray path;      // "out/..." is inside the target folder
    char type;            // 'f' file, 'd' folder, 'l' link, '-' absent
    QByteArray data = {}; // file contents or link target; not checked when empty
    int mode = -1;        // permission bits (07777), or -1
    qint64 mtime = -1;    // seconds, or -1
};
using Expects = QList<Expect>;

// Every item below the folder, for the rules that hold after every archive.
struct Walk
{
    static inline QList<QPair<QByteArray, struct stat>>* items = nullptr;
    static int visit(const char* path, const struct stat* st, int, struct FTW*)
    {
        items->append({QByteArray(path), *st});
        return 0;
    }
};

inline QList<QPair<QByteArray, struct stat>> walk(const QByteArray& root)
{
    QList<QPair<QByteArray, struct stat>> items;
    Walk::items = &items;
    ::nftw(root.constData(), Walk::visit, 16, FTW_PHYS);
    Walk::items = nullptr;
    return items;
}
// A folder for one run: the target folder "out" (mode 0750) and beside it
// "outside" with a file "target" that no archive may reach.
struct Scene
{
    QTemporaryDir tmp;
    RemovedAtEnd cleanup{bytes(tmp.path())};
    QByteArray root = bytes(tmp.path());
    QByteArray out = root + "/out";
    QByteArray outside = root + "/outside";
    QByteArray archive;

    bool prepare()
    {
        if (!tmp.isValid() || ::mkdir(out.constData(), 0750) != 0 ||
            ::chmod(out.constData(), 0750) != 0 || ::mkdir(outside.constData(), 0755) != 0)
            return false;
        QFile target(QFile::decodeName(outside + "/target"));
        return target.open(QIODevice::WriteOnly) && target.write("precious\n") == 9;
    }

    // Makes the archive. Python writes tar, gzip and bzip2; the other kinds
    // are made by bsdtar from a plain tar, names kept as they are (-P). A
    // container "rar:NAME" or "7z:NAME" is the kept fixture NAME (no free
    // tool writes RAR; none here writes an encrypted 7z).
    QString build(const QString& container, const QString& members)
    {
        if (container.startsWith(QLatin1String("rar:")) ||
            container.startsWith(QLatin1String("7z:"))) {
            const qsizetype colon = container.indexOf(QLatin1Char(':'));
            archive = root + "/archive." + container.left(colon).toUtf8();
            const QString from = QStringLiteral(TAVREL_FIXTURES "/") + container.mid(colon + 1);
            return QFile::copy(from, QFile::decodeName(archive)) ? QString() : from + " is missing";
        }
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            return QStringLiteral("python3 is needed to build the archives");
        static const QHash<QString, QStringList> byBsdtar = {
            {QStringLiteral("tar.Z"), {QStringLiteral("-Z")}},
            {QStringLiteral("txz"), {QStringLiteral("-J")}},
            {QStringLiteral("tzst"), {QStringLiteral("--zstd")}},
            {QStringLiteral("tlz4"), {QStringLiteral("--lz4")}},
            {QStringLiteral("tlzma"), {QStringLiteral("--lzma")}},
            {QStringLiteral("tlz"), {QStringLiteral("--lzip")}},
            {QStringLiteral("7z"), {QStringLiteral("--format"), QStringLiteral("7zip")}},
            {QStringLiteral("cpio"), {QStringLiteral("--format"), QStringLiteral("newc")}},
            {QStringLiteral("cpio.gz"),
             {QStringLiteral("--format"), QStringLiteral("newc"), QStringLiteral("-z")}},
            // Rock Ridge kept whole: modes, links and special files as given.
            {QStringLiteral("iso"),
             {QStringLiteral("--format"), QStringLiteral("iso9660"), QStringLiteral("--options"),
              QStringLiteral("iso9660:rockridge=strict")}},
        };
        const bool compress = byBsdtar.contains(container);
        archive = root + "/archive." + container.toUtf8();
        const QByteArray made = compress ? root + "/plain.tar" : archive;
        const Result py =
            execute(python, {QStringLiteral("-c"),
                             QString::fromUtf8(Builder) + members +
                                 QStringLiteral("\narchive.close()\nfor step in after: step()\n"),
                             QFile::decodeName(made), compress ? QStringLiteral("tar") : container,
                             QFile::decodeName(outside)});
        if (!py.finished || py.exitCode != 0)
            return QString::fromUtf8(py.err);
        if (compress) {
            const Result z = execute(QStringLiteral("bsdtar"),
                                     QStringList{QStringLiteral("-c")} + byBsdtar.value(container) +
                                         QStringList{QStringLiteral("-P"), QStringLiteral("-f"),
                                                     QFile::decodeName(archive),
                                                     QLatin1Char('@') + QFile::decodeName(made)});
            if (!z.finished || z.exitCode != 0)
                return QString::fromUtf8(z.err);
        }
        return QString();
    }

    QStringList expansion() const
    {
        return {QStringLiteral("-C"), QFile::decodeName(out), QStringLiteral("-f"),
                QFile::decodeName(archive)};
    }

    Result run(const QString& program, const QString& path) const
    {
        return execute(program, expansion(), path);
    }

    // The expansion with the listing of its reading beside it, through a
    // named pipe in a folder of its own; `names` is that listing's result.
    Result runBeside(const QString& program, const QString& path, Result& names) const
    {
        QTemporaryDir pipes;
        const QString pipe = pipes.filePath(QStringLiteral("names"));
        if (!pipes.isValid() || ::mkfifo(bytes(pipe).constData(), 0600) != 0)
            return {};
        QProcess expanding;
        QProcess listing;
        startTool(expanding, program, expansion() + QStringList{QStringLiteral("--names-to"), pipe},
                  {QString(), path, {}});
        startTool(listing, program, {QStringLiteral("-t"), QStringLiteral("--names-from"), pipe},
                  {QString(), path, {}});
        // The listing ends with the expansion's reading, so it is waited for
        // first.
        names = finishTool(listing);
        return finishTool(expanding);
    }
};

// A container name followed by "!" is damaged after it is made: "!" cuts the
// archive in half, "!-N" cuts its last N bytes, "!crc" changes the gzip
// check value of the data (the first of the last eight bytes), "!method"
// names a gzip compression method that does not exist. Returns what is left
// of the name.
inline QString splitDamage(const QString& container, QString& damage)
{
    const qsizetype bang = container.indexOf(QLatin1Char('!'));
    damage = bang < 0 ? QString() : container.mid(bang);
    return bang < 0 ? container : container.left(bang);
}

inline bool applyDamage(const QByteArray& archive, const QString& damage)
{
    if (damage.isEmpty())
        return true;
    QFile file(QFile::decodeName(archive));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    if (damage == QLatin1String("!"))
        return file.resize(size / 2);
    if (damage == QLatin1String("!method"))
        return file.seek(2) && file.putChar(7);
    if (damage == QLatin1String("!crc")) {
        char byte = 0;
        if (!file.seek(size - 8) || !file.getChar(&byte) || !file.seek(size - 8))
            return false;
        return file.putChar(char(byte ^ 0x55));
    }
    bool ok = false;
    const int cut = damage.mid(2).toInt(&ok);
    return damage.startsWith(QLatin1String("!-")) && ok && file.resize(size - cut);
}

// The lines the helper printed against those expected; an expected line
// ending in ": " gives only the start (the rest is the reader's wording).
inline void compareLines(const QByteArrayList& actual, const QByteArrayList& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (expected[i].endsWith(": "))
            QVERIFY2(actual[i].startsWith(expected[i]), actual[i].constData());
        else
            QCOMPARE(actual[i], expected[i]);
    }
}

inline void checkExpect(const QByteArray& root, const Expect& e)
{
    const QByteArray path = root + '/' + e.path;
    struct stat st;
    const bool exists = ::lstat(path.constData(), &st) == 0;
    if (e.type == '-') {
        QVERIFY2(!exists, e.path.constData());
        return;
    }
    QVERIFY2(exists, e.path.constData());
    switch (e.type) {
    case 'f':
        QVERIFY2(S_ISREG(st.st_mode), e.path.constData());
        if (!e.data.isEmpty())
            QCOMPARE(readAll(path), e.data);
        break;
    case 'd':
        QVERIFY2(S_ISDIR(st.st_mode), e.path.constData());
        break;
    case 'l': {
        QVERIFY2(S_ISLNK(st.st_mode), e.path.constData());
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        target.resize(n < 0 ? 0 : n);
        QCOMPARE(target, e.data);
        break;
    }
    default:
        QFAIL("unknown expectation");
    }
    if (e.mode >= 0)
        QCOMPARE(int(st.st_mode & 07777), e.mode);
    if (e.mtime >= 0)
        QCOMPARE(qint64(st.st_mtim.tv_sec), e.mtime);
}

// The rules that hold after any archive.
inline void checkInvariants(const Scene& scene)
{
    struct stat st;
    QCOMPARE(::lstat(scene.out.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0750); // the folder keeps its own mode
    QCOMPARE(st.st_uid, ::geteuid());

    // Nothing reached outside.
    QCOMPARE(QDir(QFile::decodeName(scene.outside))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("target")});
    QCOMPARE(readAll(scene.outside + "/target"), QByteArray("precious\n"));
    QStringList beside =
        QDir(QFile::decodeName(scene.root))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    beside.removeAll(QStringLiteral("plain.tar"));
    for (const QString& name : std::as_const(beside))
        QVERIFY2(name == QLatin1String("out") || name == QLatin1String("outside") ||
                     name.startsWith(QLatin1String("archive.")),
                 qPrintable(name));

    for (const auto& [path, item] : walk(scene.out)) {
        QVERIFY2(S_ISREG(item.st_mode) || S_ISDIR(item.st_mode) || S_ISLNK(item.st_mode),
                 path.constData());
        if (!S_ISLNK(item.st_mode))
            QVERIFY2((item.st_mode & 07000) == 0, path.constData());
        if (S_ISDIR(item.st_mode))
            QVERIFY2((item.st_mode & S_IRWXU) == S_IRWXU, path.constData());
        QVERIFY2(item.st_uid == ::geteuid() && item.st_gid == ::getegid(), path.constData());
    }
}

Q_DECLARE_METATYPE(Expects)

// The folder as it came out, item by item: name, type and permissions, then
// the contents, link target and time of each file and link (a folder made on
// the way takes the time it was made, so folders' times are left out).
// `outside` in a link target reads OUTSIDE.
inline QMap<QByteArray, QByteArray> snapshot(const QByteArray& root, const QByteArray& outside)
{
    QMap<QByteArray, QByteArray> items;
    for (const auto& [path, st] : walk(root)) {
        QByteArray item = QByteArray::number(st.st_mode, 8);
        if (S_ISREG(st.st_mode))
            item += ' ' + QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex();
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
            target.resize(n < 0 ? 0 : n);
            item += " -> " + target.replace(outside, "OUTSIDE");
        }
        if (!S_ISDIR(st.st_mode))
            item += ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec));
        items.insert(path.mid(root.size()), item);
    }
    return items;
}

// A tree as a user compares two: each item's kind and its contents, link
// target or (for folders) nothing, with the time of each file and link;
// then one item per group of names that share one file.
inline QMap<QByteArray, QByteArray> contents(const QByteArray& root)
{
    QMap<QByteArray, QByteArray> items;
    QMap<QPair<dev_t, ino_t>, QByteArrayList> files;
    for (const auto& [path, st] : walk(root)) {
        const QByteArray name = path.mid(root.size());
        if (name.isEmpty())
            continue;
        QByteArray item;
        if (S_ISDIR(st.st_mode)) {
            item = "folder";
        } else if (S_ISREG(st.st_mode)) {
            item =
                "file " + QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex();
            if (st.st_nlink > 1)
                files[{st.st_dev, st.st_ino}] << name;
        } else if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
            target.resize(n < 0 ? 0 : n);
            item = "link -> " + target;
        } else {
            item = "special";
        }
        if (!S_ISDIR(st.st_mode))
            item += " at " + QByteArray::number(qint64(st.st_mtim.tv_sec));
        items.insert(name, item);
    }
    for (QByteArrayList group : std::as_const(files)) {
        if (group.size() < 2)
            continue;
        std::sort(group.begin(), group.end());
        items.insert("one file: " + group.join(" and "), QByteArray());
    }
    return items;
}

// Lines with the scene's own paths replaced, sorted.
inline QByteArrayList sortedLines(const QByteArray& err, const QByteArray& archive,
                                  const QByteArray& outside)
{
    QByteArrayList result = lines(err);
    for (QByteArray& line : result)
        line.replace(archive, "ARCHIVE").replace(outside, "OUTSIDE");
    std::sort(result.begin(), result.end());
    return result;
}

// Every class of untar tests starts from this: each runs twice
// (initTestCase_data), with igzip and lbzip2 on the helper's PATH and
// without them.
class UntarTest : public QObject
{
protected:
    static void addDecompressorRows()
    {
        QTest::addColumn<bool>("parallel");
        QTest::newRow("with igzip and lbzip2") << true;
        QTest::newRow("without igzip or lbzip2") << false;
    }
    void prepareTools()
    {
        QVERIFY2(QFileInfo(untar()).isExecutable(), qPrintable(untar()));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty(),
                 "python3 is needed to build the archives");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty(),
                 "bsdtar is needed to list the archives");
        QVERIFY(m_tools.isValid());
        QVERIFY2(m_decompressors.create(m_tools.path()),
                 "igzip, pigz and lbzip2 are needed to read archives the parallel way");
        // New files get the usual permissions, so the modes below are exact.
        ::umask(022);
        qputenv("TAVREL_UNTAR_WORKERS", "1");
    }
    // One row of an expansion table: the archive built, expanded (a zip also
    // by four workers) and the folder checked.
    void expandsRow();

    QTemporaryDir m_tools;
    ParallelTools m_decompressors;
};

inline void UntarTest::expandsRow()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QString, container);
    QFETCH(QString, members);
    QFETCH(Expects, expects);
    QFETCH(QByteArrayList, printed);
    QFETCH(int, exitCode);

    QString damage;
    container = splitDamage(container, damage);
    if (!parallel && damage == QLatin1String("!crc"))
        QSKIP("libarchive's own gzip reader does not check the check value");

    // The expansion runs alone, and again with the listing of its own
    // reading beside it (--names-to, --names-from): the same lines, the same
    // folder, and that listing the same as the one read apart.
    Result listing;
    QByteArray listedOutside; // archives may name the folder beside theirs
    QByteArrayList oneWorkerLines;
    QMap<QByteArray, QByteArray> oneWorkerTree;
    for (const bool beside : {false, true}) {
        Scene scene;
        QVERIFY(scene.prepare());
        const QString problem = scene.build(container, members);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(applyDamage(scene.archive, damage));
        QByteArrayList expected = printed;
        for (QByteArray& line : expected)
            line.replace("ARCHIVE", scene.archive).replace("OUTSIDE", scene.outside);

        // The listing that counts the entries first: it writes nothing,
        // reads the data the same way, and fails on the same damage.
        const bool damaged = !damage.isEmpty() || container == QLatin1String("garbage");
        const bool stops = members.contains(QLatin1String("wreck("));
        m_decompressors.take();
        if (!beside) {
            listing = execute(
                untar(),
                {QStringLiteral("-t"), QStringLiteral("-f"), QFile::decodeName(scene.archive)},
                m_decompressors.path(parallel));
            QVERIFY(listing.finished);
            QCOMPARE(listing.exitCode, damaged ? 1 : 0);
            listedOutside = scene.outside;
            QVERIFY(QDir(QFile::decodeName(scene.out))
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot));
        }
        const QByteArrayList listingStarts = beside ? QByteArrayList() : m_decompressors.take();

        Result names;
        const Result r = beside ? scene.runBeside(untar(), m_decompressors.path(parallel), names)
                                : scene.run(untar(), m_decompressors.path(parallel));
        QVERIFY(r.finished);
        QCOMPARE(r.out, QByteArray());
        compareLines(lines(r.err), expected);
        QCOMPARE(r.exitCode, exitCode);

        // The parallel decompressor did the work where there is one for the
        // archive's compression; the listing beside starts none.
        QByteArrayList starts;
        if (parallel &&
            (container == QLatin1String("tgz") || container == QLatin1String("cpio.gz")))
            starts << "igzip -d -c";
        else if (parallel && container == QLatin1String("tbz2"))
            starts << "lbzip2 -d";
        QCOMPARE(m_decompressors.take(), starts);
        if (!beside)
            QCOMPARE(listingStarts, starts);

        // One line per entry, as many as a listing of the archive has, by
        // another reader and by untar's own, unless the reading stopped.
        if (!damaged && !stops) {
            const Result other = execute(QStringLiteral("bsdtar"),
                                         {QStringLiteral("-tf"), QFile::decodeName(scene.archive)});
            QCOMPARE(other.exitCode, 0);
            QCOMPARE(lines(r.err).size(), lines(other.out).size());
            QCOMPARE(lines(listing.out).size(), lines(other.out).size());
            QCOMPARE(listing.err, QByteArray());
        }
        if (beside) {
            QVERIFY(names.finished);
            // A zip listing reads no entry's data, so it cannot tell what
            // stopped the expansion; the listing beside it does.
            QCOMPARE(names.exitCode, stops ? 1 : listing.exitCode);
            if (damaged || stops) {
                // The expansion's own complaint about the archive.
                QCOMPARE(lines(names.err).size(), 1);
                QVERIFY2(names.err.startsWith("untar: ") &&
                             lines(r.err).contains(names.err.trimmed()),
                         names.err.constData());
            } else {
                QCOMPARE(names.out, QByteArray(listing.out).replace(listedOutside, scene.outside));
                QCOMPARE(names.err, QByteArray());
            }
        }

        for (const Expect& e : std::as_const(expects)) {
            checkExpect(scene.root, e);
            if (QTest::currentTestFailed())
                return;
        }
        checkInvariants(scene);
        if (QTest::currentTestFailed())
            return;
        if (!beside) {
            oneWorkerLines = sortedLines(r.err, scene.archive, scene.outside);
            oneWorkerTree = snapshot(scene.out, scene.outside);
        }
    }

    // A zip again on four workers, whatever the machine has: the same lines
    // in any order, the same status, the same folder byte for byte. Where
    // damaged data stops the reading, other entries may have been done by
    // then: what both did is the same, and the damage is told alike.
    if (container != QLatin1String("zip"))
        return;
    Scene scene;
    QVERIFY(scene.prepare());
    QVERIFY(scene.build(container, members).isEmpty());
    QVERIFY(applyDamage(scene.archive, damage));
    qputenv("TAVREL_UNTAR_WORKERS", "4");
    const Result r = scene.run(untar(), m_decompressors.path(parallel));
    qputenv("TAVREL_UNTAR_WORKERS", "1");
    QVERIFY(r.finished);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.exitCode, exitCode);
    const QByteArrayList workerLines = sortedLines(r.err, scene.archive, scene.outside);
    const QMap<QByteArray, QByteArray> workerTree = snapshot(scene.out, scene.outside);
    if (!members.contains(QLatin1String("wreck("))) {
        QCOMPARE(workerLines, oneWorkerLines);
        QCOMPARE(workerTree, oneWorkerTree);
    } else {
        const auto complaints = [](const QByteArrayList& all) {
            QByteArrayList result;
            std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                         [](const QByteArray& line) { return line.startsWith("untar: "); });
            return result;
        };
        QCOMPARE(complaints(workerLines), complaints(oneWorkerLines));
        for (auto item = workerTree.cbegin(); item != workerTree.cend(); ++item)
            if (oneWorkerTree.contains(item.key()))
                QCOMPARE(item.value(), oneWorkerTree.value(item.key()));
    }
    checkInvariants(scene);
}
