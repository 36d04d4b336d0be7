// SPDX-License-Identifier: MIT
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

namespace {

using Result = ToolResult;

// `path`, when given, is the PATH the program runs with.
Result execute(const QString& program, const QStringList& args, const QString& path = QString())
{
    return runTool(program, args, {QString(), path, {}});
}

QString untar()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/untar");
}

QByteArrayList lines(const QByteArray& text)
{
    return toolLines(text);
}

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray readAll(const QByteArray& path)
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

QList<QPair<QByteArray, struct stat>> walk(const QByteArray& root)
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
QString splitDamage(const QString& container, QString& damage)
{
    const qsizetype bang = container.indexOf(QLatin1Char('!'));
    damage = bang < 0 ? QString() : container.mid(bang);
    return bang < 0 ? container : container.left(bang);
}

bool applyDamage(const QByteArray& archive, const QString& damage)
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
void compareLines(const QByteArrayList& actual, const QByteArrayList& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (expected[i].endsWith(": "))
            QVERIFY2(actual[i].startsWith(expected[i]), actual[i].constData());
        else
            QCOMPARE(actual[i], expected[i]);
    }
}

void checkExpect(const QByteArray& root, const Expect& e)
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
void checkInvariants(const Scene& scene)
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

} // namespace

Q_DECLARE_METATYPE(Expects)

// The folder as it came out, item by item: name, type and permissions, then
// the contents, link target and time of each file and link (a folder made on
// the way takes the time it was made, so folders' times are left out).
// `outside` in a link target reads OUTSIDE.
QMap<QByteArray, QByteArray> snapshot(const QByteArray& root, const QByteArray& outside)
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
QMap<QByteArray, QByteArray> contents(const QByteArray& root)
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
QByteArrayList sortedLines(const QByteArray& err, const QByteArray& archive,
                           const QByteArray& outside)
{
    QByteArrayList result = lines(err);
    for (QByteArray& line : result)
        line.replace(archive, "ARCHIVE").replace(outside, "OUTSIDE");
    std::sort(result.begin(), result.end());
    return result;
}

class TestUntar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void expands_data();
    void expands();
    void rejectsBadArguments_data();
    void rejectsBadArguments();
    void anExpansionOutlivesItsListing();
    void encryptedZips_data();
    void encryptedZips();
    void otherEncryptedArchivesAreNotDecrypted_data();
    void otherEncryptedArchivesAreNotDecrypted();
    void failurePathsFreeEverything_data();
    void failurePathsFreeEverything();
    void readsWhatCommonToolsMake_data();
    void readsWhatCommonToolsMake();

private:
    QTemporaryDir m_tools;
    ParallelTools m_decompressors;
};

void TestUntar::initTestCase_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::newRow("with igzip and lbzip2") << true;
    QTest::newRow("without igzip or lbzip2") << false;
}

void TestUntar::initTestCase()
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

void TestUntar::expands_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("members");
    QTest::addColumn<Expects>("expects");
    QTest::addColumn<QByteArrayList>("printed");
    QTest::addColumn<int>("exitCode");

    const QByteArray skipped = ": skipped: not a regular file, folder or link";

    QTest::newRow("device nodes are skipped and the rest is expanded")
        << QStringLiteral("tgz")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('null', 'char', major=1, minor=3)\n"
                          "add('sub/disk', 'block', major=7, minor=0)\n"
                          "add('z', data=b'Z')")
        << Expects{{"out/a", 'f', "A"},
                   {"out/null", '-'},
                   {"out/sub/disk", '-'},
                   {"out/z", 'f', "Z"}}
        << QByteArrayList{"x a", "untar: null" + skipped, "untar: sub/disk" + skipped, "x z"} << 3;

    QTest::newRow("a named pipe is skipped")
        << QStringLiteral("tar") << QStringLiteral("add('pipe', 'fifo')\nadd('a', data=b'A')")
        << Expects{{"out/pipe", '-'}, {"out/a", 'f', "A"}}
        << QByteArrayList{"untar: pipe" + skipped, "x a"} << 3;

    QTest::newRow("set-user-ID, set-group-ID and sticky bits are dropped")
        << QStringLiteral("tbz2")
        << QStringLiteral("add('suid', data=b'S', mode=0o4755)\n"
                          "add('sgid', data=b'G', mode=0o2711)\n"
                          "add('shared', 'dir', mode=0o3777)\n"
                          "add('shared/f', data=b'F', mode=0o7666)")
        << Expects{{"out/suid", 'f', "S", 0755},
                   {"out/sgid", 'f', "G", 0711},
                   {"out/shared", 'd', {}, 0755},
                   {"out/shared/f", 'f', "F", 0644}}
        << QByteArrayList{"x suid", "x sgid", "x shared/", "x shared/f"} << 0;

    QTest::newRow("a dot entry with mode 000 leaves the folder as it was")
        << QStringLiteral("tgz")
        << QStringLiteral("add('./', 'dir', mode=0)\n"
                          "add('./a', data=b'A')\n"
                          "add('.', 'dir', mode=0o7777, mtime=0)")
        << Expects{{"out/a", 'f', "A", 0644}} << QByteArrayList{"x ./", "x ./a", "x ./"} << 0;

    QTest::newRow("folders with mode 000 stay usable by their owner")
        << QStringLiteral("tar")
        << QStringLiteral("add('locked', 'dir', mode=0)\n"
                          "add('locked/inner', data=b'I')\n"
                          "add('late/x', data=b'X')\n"
                          "add('late', 'dir', mode=0o500)")
        << Expects{{"out/locked", 'd', {}, 0700},
                   {"out/locked/inner", 'f', "I"},
                   {"out/late", 'd', {}, 0700},
                   {"out/late/x", 'f', "X"}}
        << QByteArrayList{"x locked/", "x locked/inner", "x late/x", "x late/"} << 0;

    QTest::newRow("names going up with .. are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add('../escape', data=b'E')\n"
                          "add('ok/../../escape2', data=b'E')\n"
                          "add('after', data=b'A')")
        << Expects{{"escape", '-'}, {"escape2", '-'}, {"out/after", 'f', "A"}}
        << QByteArrayList{"untar: ../escape: ", "untar: ok/../../escape2: ", "x after"} << 1;

    QTest::newRow("absolute names are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add(outside + '/planted', data=b'E')\nadd('after', data=b'A')")
        << Expects{{"outside/planted", '-'}, {"out/after", 'f', "A"}}
        << QByteArrayList{"untar: OUTSIDE/planted: ", "x after"} << 1;

    QTest::newRow("nothing is written through a symbolic link")
        << QStringLiteral("tgz")
        << QStringLiteral("add('up', 'symlink', link='../outside')\n"
                          "add('up/planted', data=b'E')\n"
                          "add('abs', 'symlink', link=outside)\n"
                          "add('abs/planted', data=b'E')\n"
                          "add('abs/deeper/planted', data=b'E')")
        << Expects{{"out/up", 'l', "../outside"}, {"outside/planted", '-'}, {"outside/deeper", '-'}}
        << QByteArrayList{"x up", "untar: up/planted: ", "x abs",
                          "untar: abs/planted: ", "untar: abs/deeper/planted: "}
        << 1;

    QTest::newRow("a file over a symbolic link replaces the link, not its target")
        << QStringLiteral("pax")
        << QStringLiteral("add('over', 'symlink', link=outside + '/target')\n"
                          "add('over', data=b'new')")
        << Expects{{"out/over", 'f', "new"}} << QByteArrayList{"x over", "x over"} << 0;

    QTest::newRow("hard links out of the folder are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add('up', 'hardlink', link='../outside/target')\n"
                          "add('abs', 'hardlink', link=outside + '/target')\n"
                          "add('s', 'symlink', link='../outside')\n"
                          "add('through', 'hardlink', link='s/target')")
        << Expects{{"out/up", '-'},
                   {"out/abs", '-'},
                   {"out/s", 'l', "../outside"},
                   {"out/through", '-'}}
        << QByteArrayList{"untar: up: ", "untar: abs: ", "x s", "untar: through: "} << 1;

    QTest::newRow("a hard link inside the folder is made")
        << QStringLiteral("tar")
        << QStringLiteral("add('a', data=b'A')\nadd('sub/b', 'hardlink', link='a')")
        << Expects{{"out/a", 'f', "A"}, {"out/sub/b", 'f', "A"}} << QByteArrayList{"x a", "x sub/b"}
        << 0;

    QTest::newRow("control characters are kept in names and escaped in lines")
        << QStringLiteral("tgz")
        << QStringLiteral("add('two\\nlines', data=b'2')\nadd('tab\\there', data=b'T')")
        << Expects{{"out/two\nlines", 'f', "2"}, {"out/tab\there", 'f', "T"}}
        << QByteArrayList{"x two\\nlines", "x tab\\there"} << 0;

    QTest::newRow("names starting with a backslash keep it")
        << QStringLiteral("tgz")
        << QStringLiteral("add('\\\\lead', data=b'L')\nadd('C:drive', data=b'D')")
        << Expects{{"out/\\lead", 'f', "L"}, {"out/lead", '-'}, {"out/C:drive", 'f', "D"}}
        << QByteArrayList{"x \\\\lead", "x C:drive"} << 0;

    QTest::newRow("a name that is not UTF-8 is kept byte for byte")
        << QStringLiteral("tgz") << QStringLiteral("add(b'caf\\xe9', data=b'C')")
        << Expects{{"out/caf\xe9", 'f', "C"}} << QByteArrayList{"x caf\xe9"} << 0;

    QTest::newRow("a name that is not UTF-8 in a pax archive is kept byte for byte")
        << QStringLiteral("pax") << QStringLiteral("add(b'caf\\xe9', data=b'C')")
        << Expects{{"out/caf\xe9", 'f', "C"}} << QByteArrayList{"x caf\xe9"} << 0;

    QTest::newRow("UTF-8 names in a pax archive are kept")
        << QStringLiteral("pax") << QStringLiteral("add('Übersicht ✓ 😀', data=b'U')")
        << Expects{{"out/Übersicht ✓ 😀", 'f', "U"}} << QByteArrayList{"x Übersicht ✓ 😀"} << 0;

    QTest::newRow("times are restored")
        << QStringLiteral("tgz")
        << QStringLiteral("add('old', 'dir', mode=0o755, mtime=1000000000)\n"
                          "add('old/file', data=b'O', mtime=1100000000)\n"
                          "add('old/link', 'symlink', link='file', mtime=1200000000)")
        << Expects{{"out/old", 'd', {}, 0755, 1000000000},
                   {"out/old/file", 'f', "O", 0644, 1100000000},
                   {"out/old/link", 'l', "file", -1, 1200000000}}
        << QByteArrayList{"x old/", "x old/file", "x old/link"} << 0;

    QTest::newRow("a large file in a compress archive")
        << QStringLiteral("tar.Z")
        << QStringLiteral("add('big', data=noise(1024 * 1024))\nadd('small', data=b'S')")
        << Expects{{"out/big", 'f'}, {"out/small", 'f', "S"}} << QByteArrayList{"x big", "x small"}
        << 0;

    QTest::newRow("a truncated archive stops with the reader's message")
        << QStringLiteral("tgz!")
        << QStringLiteral("add('first', data=b'F')\n"
                          "add('big', data=noise(512 * 1024))\n"
                          "add('after', data=b'A')")
        << Expects{{"out/first", 'f', "F"}, {"out/after", '-'}}
        << QByteArrayList{"x first", "untar: big: "} << 1;

    // Each of the following two fits one bzip2 block, which neither reader
    // gives out unless it is whole.
    QTest::newRow("a truncated bzip2 archive stops with the reader's message")
        << QStringLiteral("tbz2!")
        << QStringLiteral("add('first', data=b'F')\n"
                          "add('big', data=noise(512 * 1024))\n"
                          "add('after', data=b'A')")
        << Expects{{"out/after", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;

    // The tar data is whole, and the end of the archive is read; only what
    // closes the compressed data is missing or wrong, which decompressors
    // notice at their very end. libarchive hands a decompressor's output on
    // in 64 KiB pieces and drops the last one when the decompressor fails,
    // so "big" ends where a piece ends: every entry comes out before the
    // damage is found, whichever reader finds it.
    const QString aligned = QStringLiteral("add('a', data=b'A')\n"
                                           "add('big', data=noise(8 * 65536 - 3 * 512))");
    QTest::newRow("a gzip archive missing its last bytes is not complete")
        << QStringLiteral("tgz!-4") << aligned << Expects{{"out/a", 'f', "A"}, {"out/big", 'f'}}
        << QByteArrayList{"x a", "x big", "untar: ARCHIVE: "} << 1;
    // The decompressor gives up at once, long before it was given the whole
    // archive.
    QTest::newRow("a gzip archive of an unknown compression method")
        << QStringLiteral("tgz!method") << QStringLiteral("add('big', data=noise(1024 * 1024))")
        << Expects{{"out/big", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;
    // The check value is read last; igzip holds back its last 2 MiB of data
    // until then, so the archive is longer than that.
    const QString longer = QStringLiteral("add('a', data=b'A')\n"
                                          "add('big', data=noise(64 * 65536 - 3 * 512))");
    QTest::newRow("a gzip archive whose check value is wrong is not complete")
        << QStringLiteral("tgz!crc") << longer << Expects{{"out/a", 'f', "A"}, {"out/big", 'f'}}
        << QByteArrayList{"x a", "x big", "untar: ARCHIVE: "} << 1;

    QTest::newRow("something that is not an archive")
        << QStringLiteral("garbage") << QString() << Expects{}
        << QByteArrayList{"untar: ARCHIVE: Unrecognized archive format"} << 1;

    // Every filter the tar reader knows beyond gzip, bzip2 and compress, and
    // the two formats of their own, 7z and RAR: found from the data alone
    // (the helper is never told the kind), under the same rules.
    const QString small = QStringLiteral("add('d', 'dir', mode=0o750)\n"
                                         "add('d/f', data=b'F', mode=0o640)\n"
                                         "add('d/big', data=noise(200 * 1024))\n"
                                         "add('d/l', 'symlink', link='f')");
    const Expects smallExpects{{"out/d", 'd', {}, 0750},
                               {"out/d/f", 'f', "F", 0640},
                               {"out/d/big", 'f'},
                               {"out/d/l", 'l', "f"}};
    const QByteArrayList smallPrinted{"x d/", "x d/f", "x d/big", "x d/l"};
    for (const char* kind : {"txz", "tzst", "tlz4", "tlzma", "tlz"})
        QTest::newRow(qPrintable(QStringLiteral("a tar through %1").arg(QLatin1String(kind))))
            << QString::fromLatin1(kind) << small << smallExpects << smallPrinted << 0;
    // 7z keeps its folders after their contents.
    QTest::newRow("a 7z archive") << QStringLiteral("7z") << small << smallExpects
                                  << QByteArrayList{"x d/f", "x d/big", "x d/l", "x d/"} << 0;
    QTest::newRow("a 7z archive: names going up and absolute names are refused")
        << QStringLiteral("7z")
        << QStringLiteral("add('../escape', data=b'E')\n"
                          "add(outside + '/planted', data=b'E')\n"
                          "add('after', data=b'A')")
        << Expects{{"escape", '-'}, {"outside/planted", '-'}, {"out/after", 'f', "A"}}
        << QByteArrayList{"untar: ../escape: ", "untar: OUTSIDE/planted: ", "x after"} << 1;
    QTest::newRow("a 7z archive: nothing is written through a symbolic link")
        << QStringLiteral("7z")
        << QStringLiteral("add('up', 'symlink', link='../outside')\n"
                          "add('up/planted', data=b'E')")
        << Expects{{"out/up", 'l', "../outside"}, {"outside/planted", '-'}}
        << QByteArrayList{"x up", "untar: up/planted: "} << 1;
    QTest::newRow("a 7z archive: set-ID bits are dropped")
        << QStringLiteral("7z") << QStringLiteral("add('suid', data=b'S', mode=0o6755)")
        << Expects{{"out/suid", 'f', "S", 0755}} << QByteArrayList{"x suid"} << 0;
    // Zip archives, under the same rules; the kind is found from the data.
    QTest::newRow("a zip archive: special entries are left out, folders stay usable")
        << QStringLiteral("zip")
        << QStringLiteral("add('locked', 'dir', mode=0)\n"
                          "add('locked/inner', data=b'I')\n"
                          "add('pipe', 'fifo')\n"
                          "add('null', 'char')\n"
                          "add('disk', 'block')\n"
                          "add('suid', data=b'S', mode=0o6755)")
        << Expects{{"out/locked", 'd', {}, 0700},
                   {"out/locked/inner", 'f', "I", 0644},
                   {"out/pipe", '-'},
                   {"out/null", '-'},
                   {"out/disk", '-'},
                   {"out/suid", 'f', "S", 0755}}
        << QByteArrayList{"x locked/",
                          "x locked/inner",
                          "untar: pipe" + skipped,
                          "untar: null" + skipped,
                          "untar: disk" + skipped,
                          "x suid"}
        << 3;
    QTest::newRow("a zip archive: names going up, absolute names and links lead nowhere")
        << QStringLiteral("zip")
        << QStringLiteral("add('up', 'symlink', link='../outside')\n"
                          "add('up/planted', data=b'E')\n"
                          "add('../escape', data=b'E')\n"
                          "add(outside + '/planted', data=b'E')\n"
                          "add('after', data=b'A')")
        << Expects{{"out/up", 'l', "../outside"},
                   {"outside/planted", '-'},
                   {"escape", '-'},
                   {"out/after", 'f', "A"}}
        << QByteArrayList{"x up", "untar: up/planted: ", "untar: ../escape: ",
                          "untar: OUTSIDE/planted: ", "x after"}
        << 1;
    // zipfile marks a name that is not ASCII as UTF-8.
    QTest::newRow("a zip archive: a decomposed name marked as UTF-8 is kept byte for byte")
        << QStringLiteral("zip") << QStringLiteral("add('e\u0301 \u00e9', data=b'N')")
        << Expects{{"out/e\xcc\x81 \xc3\xa9", 'f', "N"}} << QByteArrayList{"x e\xcc\x81 \xc3\xa9"}
        << 0;
    QTest::newRow("a zip archive: of a name held twice, the last entry is expanded")
        << QStringLiteral("zip")
        << QStringLiteral("add('dup', data=noise(70000))\n"
                          "add('dup', data=noise(80000))\n"
                          "add('over', 'symlink', link=outside + '/target')\n"
                          "add('over', data=b'new')\n"
                          "add('l', data=b'not a link')\n"
                          "add('l', 'symlink', link='../outside')\n"
                          "add('l/planted', data=b'E')\n"
                          "add('d', data=b'F')\n"
                          "add('d', 'dir', mode=0o750)\n"
                          "add('d/in', data=b'I')\n"
                          "add('./dup', data=b'third' * 20000)")
        << Expects{{"out/dup", 'f', QByteArray("third").repeated(20000)},
                   {"out/over", 'f', "new"},
                   {"out/l", 'l', "../outside"},
                   {"outside/planted", '-'},
                   {"out/d", 'd', {}, 0750},
                   {"out/d/in", 'f', "I"}}
        << QByteArrayList{"x dup", "x dup", "x over", "x over", "x l", "x l", "untar: l/planted: ",
                          "x d",   "x d/",  "x d/in", "x ./dup"}
        << 1;
    {
        // The link comes first, then files the workers take, then files
        // through the link; a file before the link that would lead through
        // it makes a folder there, and the link is not made.
        QString members = QStringLiteral("add('s', 'symlink', link='../outside')\n"
                                         "add('early/planted', data=b'E')\n"
                                         "add('early', 'symlink', link='../outside')\n"
                                         "for i in range(40):\n"
                                         "    add('f%02d' % i, data=noise(70000), deflate=True)\n"
                                         "add('s/planted', data=b'E')\n"
                                         "add('s/deeper/planted', data=b'E')\n"
                                         "add('s/sub', 'dir')\n"
                                         "add('abs', 'symlink', link=outside)\n"
                                         "add('abs/planted', data=b'E')");
        QByteArrayList printed{"x s", "x early/planted", "untar: early: "};
        for (int i = 0; i < 40; ++i)
            printed << "x f" + QByteArray::number(i).rightJustified(2, '0');
        printed << "untar: s/planted: "
                << "untar: s/deeper/planted: "
                << "untar: s/sub/: "
                << "x abs"
                << "untar: abs/planted: ";
        QTest::newRow("a zip archive: files beside links never go through them")
            << QStringLiteral("zip") << members
            << Expects{{"out/s", 'l', "../outside"}, {"out/early/planted", 'f', "E"},
                       {"outside/planted", '-'},     {"outside/deeper", '-'},
                       {"outside/sub", '-'},         {"out/f39", 'f'}}
            << printed << 1;
    }
    {
        QByteArrayList printed;
        for (int i = 0; i < 300; ++i)
            printed
                << QStringLiteral("x m%1/%2").arg(i % 10).arg(i, 3, 10, QLatin1Char('0')).toUtf8();
        // Every seventh file is large enough to be given to a worker.
        QTest::newRow("a zip archive of many small files")
            << QStringLiteral("zip")
            << QStringLiteral("for i in range(300):\n"
                              "    add('m%d/%03d' % (i % 10, i), data=noise(i * 7 + (70000 if i % "
                              "7 == 0 else 0)),\n"
                              "        deflate=True,\n"
                              "        mode=0o600 if i % 3 else 0o755, mtime=1500000000 + 2 * i)")
            << Expects{{"out/m0/000", 'f', {}, 0755, 1500000000},
                       {"out/m9/299", 'f', {}, 0600, 1500000598},
                       {"out/m5", 'd', {}, 0755}}
            << printed << 0;
    }
    QTest::newRow("a zip archive: a big file beside small ones")
        << QStringLiteral("zip")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('big', data=noise(6 << 20), deflate=True)\n"
                          "for i in range(20):\n"
                          "    add('small/%d' % i, data=b'%d' % i * (1 << 16 if i % 4 else 1),\n"
                          "        deflate=True)")
        << Expects{{"out/a", 'f', "A"},
                   {"out/big", 'f'},
                   {"out/small/19", 'f', QByteArray("19").repeated(1 << 16)},
                   {"out/small/0", 'f', "0"}}
        <<
        [] {
            QByteArrayList printed{"x a", "x big"};
            for (int i = 0; i < 20; ++i)
                printed << "x small/" + QByteArray::number(i);
            return printed;
        }()
        << 0;
    // Stored data changed: only the check value tells, once the entry is
    // written; the entries after it are still expanded.
    QTest::newRow("a zip archive: an entry whose check value is wrong fails")
        << QStringLiteral("zip")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('bad', data=noise(64 * 1024))\n"
                          "damage('bad')\n"
                          "add('z', data=b'Z')")
        << Expects{{"out/a", 'f', "A"}, {"out/z", 'f', "Z"}}
        << QByteArrayList{"x a", "untar: bad: ZIP bad CRC: ", "x z"} << 1;
    // Deflated data changed at its start: the inflating stops, and so does
    // the reading.
    QTest::newRow("a zip archive: an entry that cannot be inflated fails")
        << QStringLiteral("zip")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('bad', data=b''.join(b'line %d\\n' % i for i in range(50000)),\n"
                          "    deflate=True)\n"
                          "wreck('bad')\n"
                          "add('z', data=b'Z')")
        << Expects{{"out/a", 'f', "A"}, {"out/z", '-'}}
        << QByteArrayList{"x a", "untar: bad: ZIP decompression failed (-3)"} << 1;
    QTest::newRow("a truncated zip archive fails")
        << QStringLiteral("zip!") << QStringLiteral("add('big', data=noise(64 * 1024))")
        << Expects{{"out/big", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;
    QTest::newRow("a truncated 7z archive fails")
        << QStringLiteral("7z!") << QStringLiteral("add('big', data=noise(512 * 1024))")
        << Expects{{"out/big", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;
    QTest::newRow("a RAR archive")
        << QStringLiteral("rar:tree.rar") << QString()
        << Expects{{"out/My \"Photos\" it's $(x); [1]/a file.txt", 'f', QByteArray(5000, 'a'),
                    0755},
                   {"out/My \"Photos\" it's $(x); [1]/link", 'l', "a file.txt"},
                   {"out/My \"Photos\" it's $(x); [1]/empty", 'd'}}
        << QByteArrayList{"x My \"Photos\" it's $(x); [1]",
                          "x My \"Photos\" it's $(x); [1]/a file.txt",
                          "x My \"Photos\" it's $(x); [1]/sub \"q\"",
                          "x My \"Photos\" it's $(x); [1]/sub \"q\"/it's.bin",
                          "x My \"Photos\" it's $(x); [1]/sub \"q\"/-dash",
                          "x My \"Photos\" it's $(x); [1]/empty",
                          "x My \"Photos\" it's $(x); [1]/link"}
        << 0;
    // cpio, plain or compressed, goes the tar's way, under the same rules.
    QTest::newRow("a cpio archive: special entries, set-ID bits and ways out are refused")
        << QStringLiteral("cpio")
        << QStringLiteral("add('d', 'dir', mode=0o750)\n"
                          "add('d/f', data=b'F', mode=0o640)\n"
                          "add('null', 'char')\n"
                          "add('fifo', 'fifo')\n"
                          "add('suid', data=b'S', mode=0o6755)\n"
                          "add('../escape', data=b'E')\n"
                          "add('up', 'symlink', link='../outside')\n"
                          "add('up/planted', data=b'P')")
        << Expects{{"out/d", 'd', {}, 0750},
                   {"out/d/f", 'f', "F", 0640},
                   {"out/null", '-'},
                   {"out/fifo", '-'},
                   {"out/suid", 'f', "S", 0755},
                   {"escape", '-'},
                   {"out/up", 'l', "../outside"},
                   {"outside/planted", '-'}}
        << QByteArrayList{"x d/",
                          "x d/f",
                          "untar: null" + skipped,
                          "untar: fifo" + skipped,
                          "x suid",
                          "untar: ../escape: ",
                          "x up",
                          "untar: up/planted: "}
        << 1;
    QTest::newRow("a gzip-compressed cpio archive")
        << QStringLiteral("cpio.gz") << small << smallExpects << smallPrinted << 0;
    // An ISO 9660 image is told by its volume descriptor; the image's own
    // top folder is the target folder, left as it is.
    QTest::newRow("an ISO 9660 image: special entries and set-ID bits are left out")
        << QStringLiteral("iso")
        << small + QStringLiteral("\nadd('locked', 'dir', mode=0)\n"
                                  "add('suid', data=b'S', mode=0o6755)\n"
                                  "add('null', 'char')\n"
                                  "add('fifo', 'fifo')")
        << smallExpects + Expects{{"out/locked", 'd', {}, 0700},
                                  {"out/suid", 'f', "S", 0755},
                                  {"out/null", '-'},
                                  {"out/fifo", '-'}}
        << QByteArrayList{"x .",
                          "x d",
                          "x locked",
                          "x d/f",
                          "x d/big",
                          "x suid",
                          "x d/l",
                          "untar: null" + skipped,
                          "untar: fifo" + skipped}
        << 3;
    QTest::newRow("a crafted RAR archive leads nowhere outside")
        << QStringLiteral("rar:evil.rar") << QString()
        << Expects{{"out/link", 'l', "../outside"},
                   {"outside/pwn.txt", '-'},
                   {"up.txt", '-'},
                   {"out/up.txt", '-'}}
        << QByteArrayList{"x link", "untar: link/pwn.txt: ", "untar: ../up.txt: ",
                          "untar: /tmp/tavrel-crafted-absolute/abs.txt: "}
        << 1;
}

void TestUntar::expands()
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

void TestUntar::rejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("no folder") << QStringList{"-f", "a.tar"};
    QTest::newRow("no archive") << QStringList{"-C", "out"};
    QTest::newRow("option without its value") << QStringList{"-C", "out", "-f"};
    QTest::newRow("unknown option") << QStringList{"-x", "-C", "out", "-f", "a.tar"};
    QTest::newRow("extra operand") << QStringList{"-C", "out", "-f", "a.tar", "b.tar"};
    QTest::newRow("listing into a folder") << QStringList{"-t", "-C", "out", "-f", "a.tar"};
    QTest::newRow("listing without an archive") << QStringList{"-t"};
    QTest::newRow("a listing from a pipe and an archive")
        << QStringList{"-t", "--names-from", "p", "-f", "a.tar"};
    QTest::newRow("a listing from a pipe without -t") << QStringList{"--names-from", "p"};
    QTest::newRow("a listing that writes names")
        << QStringList{"-t", "--names-to", "p", "-f", "a.tar"};
}

void TestUntar::rejectsBadArguments()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QStringList, args);
    const Result r = execute(untar(), args, m_decompressors.path(parallel));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("usage: untar -C DIR -f ARCHIVE"), r.err.constData());
}

// A listing that goes away (the job was cancelled while counting) takes
// nothing from the expansion it read from.
void TestUntar::anExpansionOutlivesItsListing()
{
    QFETCH_GLOBAL(bool, parallel);
    Scene scene;
    QVERIFY(scene.prepare());
    const QString problem =
        scene.build(QStringLiteral("tbz2"), QStringLiteral("for i in range(50):\n"
                                                           "    add('f%d' % i, data=noise(4096))"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTemporaryDir pipes;
    const QString pipe = pipes.filePath(QStringLiteral("names"));
    QCOMPARE(::mkfifo(bytes(pipe).constData(), 0600), 0);
    QProcess expanding;
    startTool(expanding, untar(),
              scene.expansion() + QStringList{QStringLiteral("--names-to"), pipe},
              {QString(), m_decompressors.path(parallel), {}});
    // The listing opens the pipe and is gone before it reads a name.
    const int fd = ::open(bytes(pipe).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    const Result r = finishTool(expanding);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.err).size(), 50);
    for (int i = 0; i < 50; ++i)
        checkExpect(scene.root, {"out/f" + QByteArray::number(i), 'f'});
    checkInvariants(scene);
}

// An encrypted zip, ZipCrypto (zip -P) or AES (bsdtar), is expanded with the
// password read from a named pipe; without one, or with a wrong one, untar
// stops with status 4 and says which. The reading of the pipe is bounded:
// a writer that never writes, a line too long, something not a pipe. The
// listing needs no password.
// Prints a wrong password that the first encrypted entry of the zip named
// by the argument takes for right: the last byte of its decrypted 12-byte
// header matches the entry's check byte.
constexpr char kPastTheCheck[] = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos = 0
while True:
    (sig, _, flags, _, time, _, crc, size, _, nl, el) = struct.unpack('<IHHHHHIIIHH', data[pos:pos + 30])
    assert sig == 0x04034b50
    if flags & 1:
        break
    pos += 30 + nl + el + size
head = data[pos + 30 + nl + el:pos + 42 + nl + el]
check = time >> 8 if flags & 8 else crc >> 24
M = 0xffffffff
step = lambda k, b: zlib.crc32(bytes([b]), k ^ M) ^ M
for n in range(100000):
    word = 'wrong %d' % n
    k = [0x12345678, 0x23456789, 0x34567890]
    def update(c):
        k[0] = step(k[0], c)
        k[1] = ((k[1] + (k[0] & 0xff)) * 134775813 + 1) & M
        k[2] = step(k[2], k[1] >> 24)
    for c in word.encode():
        update(c)
    for b in head:
        t = (k[2] | 2) & 0xffff
        c = b ^ ((t * (t ^ 1)) >> 8) & 0xff
        update(c)
    if c == check:
        print(word)
        break
)";

void TestUntar::encryptedZips_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("given"); // the line written; "none": no pipe given at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("complaint");
    for (const char* method : {"ZipCrypto", "AES"}) {
        const QString m = QLatin1String(method);
        QTest::newRow(qPrintable(m + ": the right password"))
            << m << QStringLiteral("pass word\n") << 0 << QByteArray();
        QTest::newRow(qPrintable(m + ": a wrong password"))
            << m << QStringLiteral("wrong\n") << 4 << QByteArray("the password is wrong");
        if (m == QLatin1String("ZipCrypto"))
            // About one wrong password in 256 gets past the entry's check
            // byte and fails only as damaged data.
            QTest::newRow("ZipCrypto: a wrong password that passes the check byte")
                << m << QStringLiteral("past the check") << 4
                << QByteArray("the password is wrong");
        QTest::newRow(qPrintable(m + ": no password"))
            << m << QStringLiteral("none") << 4 << QByteArray("a password is needed");
    }
    QTest::newRow("a writer that never writes")
        << QStringLiteral("ZipCrypto") << QStringLiteral("silent") << 4
        << QByteArray("no password came in time");
    QTest::newRow("a pipe that nobody writes to")
        << QStringLiteral("ZipCrypto") << QString() << 4 << QByteArray("no password was given");
    QTest::newRow("a line too long")
        << QStringLiteral("ZipCrypto") << QString(1500, QLatin1Char('x')) + QLatin1Char('\n') << 4
        << QByteArray("the password is too long");
    QTest::newRow("a file is not a pipe") << QStringLiteral("ZipCrypto") << QStringLiteral("file")
                                          << 4 << QByteArray("not a named pipe");
}

void TestUntar::encryptedZips()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QString, method);
    QFETCH(QString, given);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, complaint);
    Scene scene;
    QVERIFY(scene.prepare());
    QTemporaryDir source;
    const QByteArray src = bytes(source.path());
    const QByteArray noise = QByteArray(100000, 'n') + "tail";
    QVERIFY(source.isValid() && ::mkdir(src + "/secret", 0755) == 0);
    QFile a(QFile::decodeName(src + "/secret/a.txt"));
    QFile b(QFile::decodeName(src + "/secret/b.bin"));
    QVERIFY(a.open(QIODevice::WriteOnly) && a.write("hidden\n") == 7);
    QVERIFY(b.open(QIODevice::WriteOnly) && b.write(noise) == noise.size());
    a.close();
    b.close();
    scene.archive = scene.root + "/archive.zip";
    const Result made =
        method == QLatin1String("AES")
            ? runTool(QStringLiteral("bsdtar"),
                      {"--format", "zip", "--options", "zip:encryption=aes256", "--passphrase",
                       "pass word", "-cf", QFile::decodeName(scene.archive), "secret"},
                      {QFile::decodeName(src), QString(), {}})
            : runTool(QStringLiteral("zip"),
                      {"-qr", "-P", "pass word", QFile::decodeName(scene.archive), "secret"},
                      {QFile::decodeName(src), QString(), {}});
    QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());

    if (given == QLatin1String("past the check")) {
        const Result found = execute(
            QStringLiteral("python3"),
            {QStringLiteral("-c"), QLatin1String(kPastTheCheck), QFile::decodeName(scene.archive)},
            QString());
        QVERIFY2(found.exitCode == 0 && !found.out.isEmpty(), found.err.constData());
        QVERIFY(found.out != "pass word\n");
        given = QString::fromLatin1(found.out);
    }

    // Names are not encrypted: the listing needs no password.
    const Result listing = execute(
        untar(), {QStringLiteral("-t"), QStringLiteral("-f"), QFile::decodeName(scene.archive)},
        m_decompressors.path(parallel));
    QCOMPARE(listing.exitCode, 0);
    QByteArrayList listed = lines(listing.out);
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, QByteArrayList({"secret/", "secret/a.txt", "secret/b.bin"}));

    // Runs `program` with the password handed over as `given` says.
    const auto run = [&](const QString& program) {
        QTemporaryDir pipes;
        QStringList args = scene.expansion();
        const QByteArray pipe = bytes(pipes.filePath(QStringLiteral("password")));
        int writer = -1;
        if (given == QLatin1String("file")) {
            QFile f(QFile::decodeName(pipe));
            if (!f.open(QIODevice::WriteOnly) || f.write("pass word\n") != 10)
                return Result{};
        } else if (given != QLatin1String("none")) {
            if (::mkfifo(pipe.constData(), 0600) != 0)
                return Result{};
            if (!given.isEmpty()) {
                // As the program hands it over: written before untar
                // starts, held open until it has ended.
                writer = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                const QByteArray line = given.toUtf8();
                if (writer < 0 || (given != QLatin1String("silent") &&
                                   ::write(writer, line.constData(),
                                           static_cast<size_t>(line.size())) != line.size()))
                    return Result{};
            }
        }
        if (given != QLatin1String("none"))
            args << QStringLiteral("--passphrase-from") << QFile::decodeName(pipe);
        const Result r = execute(program, args, m_decompressors.path(parallel));
        if (writer >= 0)
            ::close(writer);
        return r;
    };
    const Result r = run(untar());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 0) {
        QByteArrayList printed = lines(r.err);
        std::sort(printed.begin(), printed.end());
        QCOMPARE(printed, QByteArrayList({"x secret/", "x secret/a.txt", "x secret/b.bin"}));
        QCOMPARE(readAll(scene.out + "/secret/a.txt"), QByteArray("hidden\n"));
        QCOMPARE(readAll(scene.out + "/secret/b.bin"), noise);
    } else {
        // One complaint, the last line: the run stopped there.
        const QByteArrayList printed = lines(r.err);
        QVERIFY2(!printed.isEmpty() && printed.last().startsWith("untar: ") &&
                     printed.last().contains(complaint),
                 r.err.constData());
        QCOMPARE(std::count_if(printed.begin(), printed.end(),
                               [](const QByteArray& l) { return l.startsWith("untar: "); }),
                 1);
        // The early ends give back everything they took.
        if (given != QLatin1String("silent")) {
            const Result checked = run(QStringLiteral(TAVREL_UNTAR_ASAN));
            QVERIFY(checked.finished);
            QVERIFY2(!checked.err.contains("Sanitizer"), checked.err.constData());
            QCOMPARE(checked.exitCode, exitCode);
        }
    }
    checkInvariants(scene);
}

// Only zip entries are decrypted: an encrypted 7z or RAR entry stops the run
// with status 1 and says why, whether a password is given or not (nothing
// is read from the pipe). A 7z whose names are encrypted cannot be listed.
void TestUntar::otherEncryptedArchivesAreNotDecrypted_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QByteArray>("complaint");
    const QByteArray entry =
        "untar: secret/a.txt: encrypted, and this kind of archive cannot be decrypted";
    QTest::newRow("7z") << QStringLiteral("7z:secret.7z") << true << entry;
    QTest::newRow("RAR") << QStringLiteral("rar:secret.rar") << true << entry;
    QTest::newRow("7z, names encrypted")
        << QStringLiteral("7z:secretnames.7z") << false
        << QByteArray("untar: ARCHIVE: The archive header is encrypted");
}

void TestUntar::otherEncryptedArchivesAreNotDecrypted()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QString, fixture);
    QFETCH(bool, listed);
    QFETCH(QByteArray, complaint);
    for (const bool withPassword : {false, true}) {
        Scene scene;
        QVERIFY(scene.prepare());
        const QString problem = scene.build(fixture, QString());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QByteArray expected = QByteArray(complaint).replace("ARCHIVE", scene.archive);
        const Result listing = execute(
            untar(), {QStringLiteral("-t"), QStringLiteral("-f"), QFile::decodeName(scene.archive)},
            m_decompressors.path(parallel));
        QCOMPARE(listing.exitCode, listed ? 0 : 1);
        QStringList args = scene.expansion();
        QTemporaryDir pipes;
        const QByteArray pipe = bytes(pipes.filePath(QStringLiteral("password")));
        int writer = -1;
        if (withPassword) {
            QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
            writer = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(writer >= 0);
            QCOMPARE(::write(writer, "pw\n", 3), 3);
            args << QStringLiteral("--passphrase-from") << QFile::decodeName(pipe);
        }
        const Result r = execute(untar(), args, m_decompressors.path(parallel));
        if (writer >= 0)
            ::close(writer);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        const QByteArrayList printed = lines(r.err);
        QVERIFY2(!printed.isEmpty() && printed.last().startsWith(expected), r.err.constData());
        checkExpect(scene.root, {"out/secret/a.txt", '-'});
        checkInvariants(scene);
    }
}

void TestUntar::failurePathsFreeEverything_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("members");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("refused and skipped entries")
        << QStringLiteral("tgz")
        << QStringLiteral(
               "add('../up', data=b'U')\nadd('pipe', 'fifo')\n"
               "add('l', 'symlink', link='..')\nadd('l/x', data=b'X')\nadd('ok', data=b'O')")
        << 1;
    QTest::newRow("only skipped entries")
        << QStringLiteral("tar") << QStringLiteral("add('pipe', 'fifo')") << 3;
    QTest::newRow("truncated archive")
        << QStringLiteral("tgz!") << QStringLiteral("add('big', data=noise(512 * 1024))") << 1;
    QTest::newRow("truncated bzip2 archive")
        << QStringLiteral("tbz2!") << QStringLiteral("add('big', data=noise(512 * 1024))") << 1;
    QTest::newRow("archive missing its last bytes")
        << QStringLiteral("tgz!-4") << QStringLiteral("add('big', data=noise(100 * 1024))") << 1;
    QTest::newRow("not an archive") << QStringLiteral("garbage") << QString() << 1;
    QTest::newRow("truncated 7z archive")
        << QStringLiteral("7z!") << QStringLiteral("add('big', data=noise(512 * 1024))") << 1;
    QTest::newRow("refused entries in a 7z archive")
        << QStringLiteral("7z")
        << QStringLiteral(
               "add('../up', data=b'U')\nadd('l', 'symlink', link='..')\nadd('l/x', data=b'X')")
        << 1;
    QTest::newRow("refused and skipped entries in a zip archive")
        << QStringLiteral("zip")
        << QStringLiteral("add('../up', data=b'U')\nadd('pipe', 'fifo')\n"
                          "add('l', 'symlink', link='..')\nadd('l/x', data=b'X')")
        << 1;
    QTest::newRow("a zip archive whose entry cannot be inflated")
        << QStringLiteral("zip")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('bad', data=b''.join(b'line %d\\n' % i for i in range(50000)),\n"
                          "    deflate=True)\n"
                          "wreck('bad')\n"
                          "for i in range(20):\n"
                          "    add('f%d' % i, data=noise(70000), deflate=True)")
        << 1;
    QTest::newRow("refused and skipped entries in a cpio archive")
        << QStringLiteral("cpio")
        << QStringLiteral("add('../up', data=b'U')\nadd('pipe', 'fifo')\n"
                          "add('l', 'symlink', link='..')\nadd('l/x', data=b'X')")
        << 1;
    QTest::newRow("skipped entries in an ISO 9660 image")
        << QStringLiteral("iso") << QStringLiteral("add('pipe', 'fifo')\nadd('f', data=b'F')") << 3;
    // Its listing reads the folders alone, at its start: only the expansion
    // finds the data missing.
    QTest::newRow("truncated ISO 9660 image")
        << QStringLiteral("iso!") << QStringLiteral("add('big', data=noise(512 * 1024))") << 1;
    QTest::newRow("refused entries in a RAR archive")
        << QStringLiteral("rar:evil.rar") << QString() << 1;
    QTest::newRow("an encrypted 7z archive") << QStringLiteral("7z:secret.7z") << QString() << 1;
    QTest::newRow("a 7z archive whose names are encrypted")
        << QStringLiteral("7z:secretnames.7z") << QString() << 1;
    QTest::newRow("an encrypted RAR archive") << QStringLiteral("rar:secret.rar") << QString() << 1;
}

// The same program built with the address sanitizer: failing and partly
// failing runs must give back everything they took.
void TestUntar::failurePathsFreeEverything()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QString, container);
    QFETCH(QString, members);
    QFETCH(int, exitCode);
    const QString checked = QStringLiteral(TAVREL_UNTAR_ASAN);
    QVERIFY2(QFileInfo(checked).isExecutable(), qPrintable(checked));

    QString damage;
    container = splitDamage(container, damage);
    // A zip also on four workers.
    for (const char* workers : {"1", "4"}) {
        if (workers != std::string_view("1") && container != QLatin1String("zip"))
            break;
        Scene scene;
        QVERIFY(scene.prepare());
        const QString problem = scene.build(container, members);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(applyDamage(scene.archive, damage));
        qputenv("TAVREL_UNTAR_WORKERS", workers);
        const Result r = scene.run(checked, m_decompressors.path(parallel));
        qputenv("TAVREL_UNTAR_WORKERS", "1");
        QVERIFY(r.finished);
        QVERIFY2(!r.err.contains("Sanitizer"), r.err.constData());
        QCOMPARE(r.exitCode, exitCode);
    }
}

// Archives as the common tools make them, from a folder "src" that the
// row's script makes beside the archive: the expansion must be that folder
// exactly (names as bytes, contents, link targets, kinds, times of files
// and links, which names share a file), unless the script makes no "src";
// the lines name exactly the entries left out, and the status says so.
// The script runs in an empty folder with sh, the archive's path as $1.
constexpr char kNames[] = "nfc=$(printf 'caf\\303\\251'); nfd=$(printf 'cafe\\314\\201');"
                          " ff=$(printf '\\377'); mkdir src\n";

void TestUntar::readsWhatCommonToolsMake_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<Expects>("expects");
    QTest::addColumn<QByteArrayList>("complaints");
    QTest::addColumn<int>("exitCode");
    const auto script = [](const char* body) {
        return QLatin1String(kNames) + QLatin1String(body);
    };

    // The kind is the archive's own.
    QTest::newRow("a tar whose last member is a document made of a zip is a tar")
        << script("mkdir -p doc/word/media\n"
                  "head -c 200000 /dev/urandom > doc/word/media/image1.png\n"
                  "head -c 100000 /dev/urandom > doc/word/media/image2.png\n"
                  "echo text > doc/word/document.xml\n"
                  "echo report > src/report.txt && head -c 70000 /dev/urandom > src/photo.raw\n"
                  "echo notes > src/notes.txt && (cd doc && zip -qr ../src/thesis.docx .)\n"
                  "tar -cf \"$1\" -C src report.txt photo.raw notes.txt thesis.docx")
        << Expects{{"out/word", '-'}} << QByteArrayList() << 0;
    // The member is an ISO 9660 image less its first 512 bytes, so that its
    // volume descriptors stand in the tar where an image has them.
    QTest::newRow("a tar holding an ISO 9660 image's volume descriptors where an image has them")
        << script("mkdir inner && echo hello > inner/a.txt\n"
                  "genisoimage -quiet -R -J -o image.iso inner\n"
                  "tail -c +513 image.iso > src/image.part && echo after > src/after.txt\n"
                  "tar --format=ustar -cf \"$1\" -C src image.part after.txt\n"
                  "test \"$(dd if=\"$1\" bs=1 skip=32769 count=5 2>/dev/null)\" = CD001")
        << Expects{{"out/a.txt", '-'}} << QByteArrayList() << 0;
    QTest::newRow("a zip with a program in front is a zip")
        << script("echo one > src/one && mkdir src/sub && echo two > src/sub/two\n"
                  "(cd src && zip -qr ../plain.zip .)\n"
                  "cat /bin/sh plain.zip > \"$1\" && zip -qA \"$1\"")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("a zip inside a zip stays one file")
        << script(
               "mkdir inner && echo in > inner/in.txt && (cd inner && zip -qr ../src/inner.zip .)\n"
               "echo out > src/out.txt && (cd src && zip -qr \"$1\" .)")
        << Expects{{"out/in.txt", '-'}} << QByteArrayList() << 0;
    QTest::newRow("a tar inside a zip stays one file")
        << script("mkdir inner && echo in > inner/in.txt && tar -cf src/inner.tar -C inner .\n"
                  "echo out > src/out.txt && (cd src && zip -qr \"$1\" .)")
        << Expects{{"out/in.txt", '-'}} << QByteArrayList() << 0;
    QTest::newRow("an ISO 9660 image holding a tar")
        << script("mkdir inner && echo in > inner/in.txt && tar -cf src/inner.tar -C inner .\n"
                  "echo out > src/out.txt && genisoimage -quiet -R -o \"$1\" src")
        << Expects{{"out/in.txt", '-'}} << QByteArrayList() << 0;

    // Names are the archive's bytes.
    QTest::newRow("bsdtar: a composed and a decomposed name are two files")
        << script("echo composed > src/$nfc && echo decomposed > src/$nfd\n"
                  "bsdtar -cf \"$1\" -C src .")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("Python's tarfile, pax: a composed and a decomposed name, links to them")
        << script("echo composed > src/$nfc && echo decomposed > src/$nfd\n"
                  "ln -s $nfd src/link && ln src/$nfd src/hard-$nfc\n"
                  "python3 -c 'import os, sys, tarfile\n"
                  "with tarfile.open(sys.argv[1], \"w\", format=tarfile.PAX_FORMAT) as t:\n"
                  "    for n in sorted(os.listdir(\"src\")): t.add(\"src/\" + n, n)' \"$1\"")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("GNU tar, pax: a byte that is not UTF-8, stored as it is")
        << script("echo byte > src/$ff && echo composed > src/$nfc && echo decomposed > src/$nfd\n"
                  "tar --format=posix -cf \"$1\" -C src .")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("p7zip: composed, decomposed and a byte that is not UTF-8")
        << script("echo byte > src/$ff && echo composed > src/$nfc && echo decomposed > src/$nfd\n"
                  "mkdir src/$nfd-folder && echo in > src/$nfd-folder/$nfd\n"
                  "(cd src && 7z a -bd -bso0 ../made.7z .) && mv made.7z \"$1\"")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("bsdtar's 7z: a composed and a decomposed name are two files")
        << script("echo composed > src/$nfc && echo decomposed > src/$nfd\n"
                  "bsdtar --format 7zip -cf \"$1\" -C src .")
        << Expects() << QByteArrayList() << 0;
    QTest::newRow("a name too long for this system is left out and named")
        << script("python3 -c 'import io, sys, tarfile\n"
                  "with tarfile.open(sys.argv[1], \"w\", format=tarfile.GNU_FORMAT) as t:\n"
                  "    for n in [\"a\", \"x\" * 300, \"d\" * 300 + \"/in\", \"z\"]:\n"
                  "        i = tarfile.TarInfo(n); i.size = 1\n"
                  "        t.addfile(i, io.BytesIO(b\"Z\"))' \"$1\"\n"
                  "rmdir src")
        << Expects{{"out/a", 'f', "Z"}, {"out/z", 'f', "Z"}}
        << QByteArrayList{"untar: " + QByteArray(300, 'd') + "/in: skipped: ",
                          "untar: " + QByteArray(300, 'x') + ": skipped: "}
        << 3;

    // Hard links.
    QTest::newRow("GNU cpio, newc: hard-linked files keep their data")
        << script("echo linked > src/a && ln src/a src/b && echo alone > src/solo\n"
                  "mkdir src/d && ln src/a src/d/c\n"
                  "(cd src && find . | cpio -o -H newc --quiet) > \"$1\"")
        << Expects{{"out/b", 'f', "linked\n"}} << QByteArrayList() << 0;
    QTest::newRow("bsdtar, a folder listed twice: a hard link to itself is left out and named")
        << script("mkdir src/dir && echo f > src/dir/f && ln src/dir/f elsewhere\n"
                  "(cd src && bsdtar -cf \"$1\" dir dir)\n"
                  "bsdtar -tvf \"$1\" | grep -q 'dir/f link to dir/f'")
        << Expects() << QByteArrayList{"untar: dir/f: skipped: a hard link to itself"} << 3;
}

void TestUntar::readsWhatCommonToolsMake()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QString, script);
    QFETCH(Expects, expects);
    QFETCH(QByteArrayList, complaints);
    QFETCH(int, exitCode);

    Scene scene;
    QVERIFY(scene.prepare());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const RemovedAtEnd cleanup{bytes(work.path())};
    scene.archive = scene.root + "/archive.bin";
    const Result made = runTool(
        QStringLiteral("sh"),
        {QStringLiteral("-ec"), script, QStringLiteral("sh"), QFile::decodeName(scene.archive)},
        {work.path(), QString(), {}});
    QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());

    // On four workers: what a zip's plan would do, were it applied to
    // another kind of archive, shows.
    qputenv("TAVREL_UNTAR_WORKERS", "4");
    const Result r = scene.run(untar(), m_decompressors.path(parallel));
    qputenv("TAVREL_UNTAR_WORKERS", "1");
    QVERIFY(r.finished);
    QCOMPARE(r.out, QByteArray());
    QByteArrayList left;
    for (const QByteArray& line : lines(r.err)) {
        if (!line.startsWith("x "))
            left << line;
    }
    std::sort(left.begin(), left.end());
    compareLines(left, complaints);
    QCOMPARE(r.exitCode, exitCode);

    // A listing counts the lines the expansion printed.
    const Result listing = execute(
        untar(), {QStringLiteral("-t"), QStringLiteral("-f"), QFile::decodeName(scene.archive)},
        m_decompressors.path(parallel));
    QCOMPARE(listing.exitCode, 0);
    QCOMPARE(lines(listing.out).size(), lines(r.err).size());

    const QByteArray src = bytes(work.path()) + "/src";
    if (QFileInfo::exists(QFile::decodeName(src))) {
        const QMap<QByteArray, QByteArray> expected = contents(src);
        const QMap<QByteArray, QByteArray> actual = contents(scene.out);
        for (auto item = expected.cbegin(); item != expected.cend(); ++item)
            QVERIFY2(actual.value(item.key(), "missing") == item.value(),
                     (item.key() + ": " + actual.value(item.key(), "missing")).constData());
        QCOMPARE(actual, expected);
    }
    for (const Expect& e : std::as_const(expects))
        checkExpect(scene.root, e);
    checkInvariants(scene);
}

QTEST_GUILESS_MAIN(TestUntar)
#include "tst_untar.moc"
