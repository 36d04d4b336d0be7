// SPDX-License-Identifier: MIT
// Makes archives of one small tree with the tools people make archives with
// (GNU tar, bsdtar, Python, GNU cpio, 7-Zip, Info-ZIP, genisoimage, xorriso),
// expands each with the real untar helper and with the maker's own extractor,
// and compares the two trees: names as bytes, kinds, contents, link targets,
// permissions, modification times and hard-link groups. The tree holds what
// archivers get wrong: NFC and NFD spellings of one name side by side, a name
// that is not UTF-8, a line break in a name, symbolic links to a file, to a
// folder, dangling and going up inside the tree, a hard-linked pair, an empty
// folder, a sparse file, and times before the zip epoch, after 2038 and
// finer than a second.
//
// What a format cannot store (zip has no hard links, ustar no nanoseconds, a
// plain ISO 9660 image no lower-case names or links) is not asked of untar:
// it must give the tree the maker's own extractor gives, no more, no less.
// Left out of the comparison is what untar does differently on purpose:
// owners are never restored (the tests run as root, where the extractors do),
// permissions are narrowed by the umask as for any new file, and a folder
// always stays usable by its owner. The tree holds no device node, pipe or
// set-ID bit, which untar never creates. A sparse file's contents are
// compared, not where its holes lie, which is the file system's to decide.

#include "common/ToolRun.h"
#include "common/Tree.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString untar()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/untar");
}

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// A name as it is shown in a failure: printable ASCII as it is, every other
// byte as \xHH, so that NFC and NFD spellings and raw bytes read apart.
QString shown(const QByteArray& name)
{
    QString text;
    for (const char c : name) {
        const auto byte = uchar(c);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\')
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            text += QLatin1Char(c);
    }
    return text;
}

QString shownTime(const timespec& t)
{
    return QDateTime::fromSecsSinceEpoch(t.tv_sec, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
           QStringLiteral(".%1 UTC").arg(t.tv_nsec, 9, 10, QLatin1Char('0'));
}

QString kindName(char kind)
{
    switch (kind) {
    case 'f':
        return QStringLiteral("file");
    case 'd':
        return QStringLiteral("folder");
    case 'l':
        return QStringLiteral("link");
    default:
        return QStringLiteral("special file");
    }
}

// One item of an expanded tree.
struct Item
{
    char kind = '?'; // 'f' file, 'd' folder, 'l' link, 's' anything else
    mode_t mode = 0;
    QByteArray data; // a file's SHA-1, a link's target
    qint64 size = 0;
    timespec mtime{};
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};
using Items = QMap<QByteArray, Item>;

QByteArray hashOf(const QByteArray& path)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        hash.addData(QByteArrayView(buffer, n));
    ::close(fd);
    return hash.result().toHex();
}

// Every item below `root`, by its path relative to it, names as bytes.
void walk(const QByteArray& root, const QByteArray& rel, Items& items)
{
    DIR* folder = ::opendir((rel.isEmpty() ? root : root + '/' + rel).constData());
    if (folder == nullptr)
        return;
    while (const dirent* e = ::readdir(folder)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = rel.isEmpty() ? name : rel + '/' + name;
        const QByteArray full = root + '/' + path;
        struct stat st
        {
        };
        if (::lstat(full.constData(), &st) != 0)
            continue;
        Item item;
        item.mode = st.st_mode & 07777;
        item.size = st.st_size;
        item.mtime = st.st_mtim;
        item.device = st.st_dev;
        item.inode = st.st_ino;
        item.links = st.st_nlink;
        if (S_ISREG(st.st_mode)) {
            item.kind = 'f';
            item.data = hashOf(full);
        } else if (S_ISDIR(st.st_mode)) {
            item.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            item.kind = 'l';
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(full.constData(), target.data(), size_t(target.size()));
            target.resize(n < 0 ? 0 : n);
            item.data = target;
        } else {
            item.kind = 's';
        }
        items.insert(path, item);
        if (item.kind == 'd')
            walk(root, path, items);
    }
    ::closedir(folder);
}

Items walk(const QByteArray& root)
{
    Items items;
    walk(root, {}, items);
    return items;
}

// The groups of names that share one file, each sorted.
QList<QByteArrayList> hardLinkGroups(const Items& items)
{
    QMap<QPair<dev_t, ino_t>, QByteArrayList> byInode;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        if (it->kind == 'f' && it->links > 1)
            byInode[{it->device, it->inode}].append(it.key());
    QList<QByteArrayList> groups;
    for (QByteArrayList group : std::as_const(byInode)) {
        std::sort(group.begin(), group.end());
        if (group.size() > 1)
            groups.append(group);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

QString shownGroups(const QList<QByteArrayList>& groups)
{
    QStringList shownList;
    for (const QByteArrayList& group : groups) {
        QStringList names;
        for (const QByteArray& name : group)
            names << shown(name);
        shownList << QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return shownList.isEmpty() ? QStringLiteral("none") : shownList.join(QLatin1Char(' '));
}

// The ways untar's tree differs from the reference's, one line each.
// `restoring` is when the reference extractor ran: a time within it is the
// time the extractor made the item, not one it read from the archive (unzip
// and cpio set no link times, cpio leaves the times of folders it fills),
// and says nothing of the archive.
QStringList differences(const Items& ours, const Items& theirs, const timespec restoring[2],
                        mode_t umask)
{
    QStringList lines;
    const auto madeThen = [&](const timespec& t) {
        return t.tv_sec >= restoring[0].tv_sec - 1 && t.tv_sec <= restoring[1].tv_sec + 1;
    };
    const auto permissions = [&](const Item& item) {
        const mode_t usable = item.kind == 'd' ? mode_t(S_IRWXU) : mode_t(0);
        return QString::number((item.mode | usable) & 0777 & ~umask, 8);
    };
    QByteArrayList paths = ours.keys() + theirs.keys();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const QByteArray& path : std::as_const(paths)) {
        const QString name = shown(path);
        if (!ours.contains(path)) {
            lines << name + QStringLiteral(": missing from untar's tree");
            continue;
        }
        if (!theirs.contains(path)) {
            lines << name + QStringLiteral(": in untar's tree only");
            continue;
        }
        const Item& a = ours[path];
        const Item& b = theirs[path];
        if (a.kind != b.kind) {
            lines << name + QStringLiteral(": a %1 from untar, a %2 from the reference")
                                .arg(kindName(a.kind), kindName(b.kind));
            continue;
        }
        if (a.kind == 'f' && a.data != b.data)
            lines << name + QStringLiteral(": other contents (%1 bytes from untar, %2 from the "
                                           "reference)")
                                .arg(a.size)
                                .arg(b.size);
        if (a.kind == 'l' && a.data != b.data)
            lines << name + QStringLiteral(": links to %1 from untar, to %2 from the reference")
                                .arg(shown(a.data), shown(b.data));
        // A link's own permissions mean nothing on Linux.
        if (a.kind != 'l' && permissions(a) != permissions(b))
            lines << name + QStringLiteral(": mode %1 from untar, %2 from the reference")
                                .arg(permissions(a), permissions(b));
        if (!madeThen(b.mtime) &&
            (a.mtime.tv_sec != b.mtime.tv_sec || a.mtime.tv_nsec != b.mtime.tv_nsec))
            lines << name + QStringLiteral(": modified %1 from untar, %2 from the reference")
                                .arg(shownTime(a.mtime), shownTime(b.mtime));
    }
    const QList<QByteArrayList> ourGroups = hardLinkGroups(ours);
    const QList<QByteArrayList> theirGroups = hardLinkGroups(theirs);
    if (ourGroups != theirGroups)
        lines << QStringLiteral("hard links: %1 from untar, %2 from the reference")
                     .arg(shownGroups(ourGroups), shownGroups(theirGroups));
    return lines;
}

timespec now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Runs a few lines of shell in `folder`, the archive's path as $1 (never
// inside the script's text).
ToolResult shell(const QString& script, const QString& folder, const QString& archive)
{
    return runTool(QStringLiteral("sh"),
                   {QStringLiteral("-c"), script, QStringLiteral("sh"), archive},
                   {folder, QString(), {}});
}

// Python's zipfile, as a program that keeps links uses it: files and folders
// with write(), a link as an entry of the Unix link type holding its target.
// zipfile takes names as text and writes them as UTF-8, so a name that is not
// UTF-8 cannot be given to it; and its times are the DOS ones, from 1980 on.
const char* const PythonZip = R"(
import os, stat, sys, time, zipfile
archive = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, strict_timestamps=False)
for folder, folders, files in os.walk("."):
    for name in sorted(folders + files):
        path = os.path.join(folder, name)
        try:
            path.encode("utf-8")
        except UnicodeEncodeError:
            continue
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            info = zipfile.ZipInfo(path[2:], time.localtime(st.st_mtime)[:6])
            info.create_system = 3
            info.external_attr = st.st_mode << 16
            archive.writestr(info, os.readlink(path))
        else:
            archive.write(path, path[2:])
archive.close()
)";

} // namespace

class TestReference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameTreeAsTheMakersExtractor_data();
    void sameTreeAsTheMakersExtractor();

private:
    // Names that are not UTF-8 are removed by their bytes (RemovedAtEnd).
    QTemporaryDir m_dir;
    RemovedAtEnd m_cleanup{bytes(m_dir.path())};
    QByteArray m_tree;
    mode_t m_umask = 022;
};

void TestReference::initTestCase()
{
    QVERIFY2(QFileInfo(untar()).isExecutable(), qPrintable(untar()));
    // scripts/setup installs every one of them.
    for (const char* tool : {"tar", "bsdtar", "python3", "cpio", "7z", "zip", "unzip", "unzipsfx",
                             "genisoimage", "xorriso", "gzip", "find"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    // The tree's modes are made exactly; both sides are then seen through it.
    ::umask(m_umask);
    QVERIFY(m_dir.isValid());
    m_tree = bytes(m_dir.path()) + "/tree";
    const QByteArray& t = m_tree;
    for (const QByteArray& folder : {t, t + "/docs", t + "/empty"})
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);

    const auto file = [&](const QByteArray& name, const QByteArray& data, qint64 seconds,
                          long nanoseconds = 0, mode_t mode = 0644) {
        const QByteArray path = t + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        QVERIFY2(fd >= 0, path.constData());
        QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
        ::close(fd);
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    file("caf\xc3\xa9", "NFC: one code point for the accented letter\n", 1600000000);
    file("cafe\xcc\x81", "NFD: a letter and a combining accent\n", 1600000000);
    file("not-utf8-\xff\xfe.txt", "a name that is no UTF-8\n", 1600000000);
    file("line\nbreak", "a line break in the name\n", 1600000000);
    file("docs/readme.txt", "read me\n", 1600000000);
    file("run.sh", "#!/bin/sh\necho run\n", 1600000000, 0, 0755);
    // 1975 lies before the DOS times of zip, 2100 after 2038 (the end of
    // 32-bit signed time).
    file("old.txt", "from 1975\n", 171849600);
    file("future.txt", "from 2100\n", 4102444800);
    file("precise.txt", "a time finer than a second\n", 1600000001, 123456789);
    file("pair-a", "one file, two names\n", 1600000000);
    QCOMPARE(::link((t + "/pair-a").constData(), (t + "/docs/pair-b").constData()), 0);

    // A hole of a mebibyte between two blocks of data.
    {
        const QByteArray path = t + "/sparse.bin";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, "start", 5, 0), ssize_t(5));
        QCOMPARE(::pwrite(fd, "end", 3, 1 << 20), ssize_t(3));
        ::close(fd);
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

    const QList<QPair<QByteArray, QByteArray>> links = {{"to-file", "docs/readme.txt"},
                                                        {"to-folder", "docs"},
                                                        {"dangling", "nowhere"},
                                                        {"docs/up", "../old.txt"}};
    for (const auto& [name, target] : links) {
        const QByteArray path = t + '/' + name;
        QCOMPARE(::symlink(target.constData(), path.constData()), 0);
        const timespec times[2] = {{1450000000, 0}, {1450000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Folders last: every item made in them changed their times.
    for (const auto& [name, seconds] :
         {QPair<QByteArray, time_t>{"docs", 1400000000}, {"empty", 1300000000}}) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, (t + '/' + name).constData(), times, 0), 0);
    }
}

void TestReference::sameTreeAsTheMakersExtractor_data()
{
    // The archive's file name, the maker run in the tree and the reference
    // extractor run in an empty folder: lines of shell, the archive's path $1.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("reference");

    // GNU tar reads every tar here, whoever wrote it: bsdtar and libarchive
    // compose NFD names to NFC as they read a pax header, so the NFD file
    // would be lost on both sides and the comparison would prove nothing.
    const QString gnuTar = QStringLiteral("tar -xf \"$1\"");
    for (const char* format : {"gnu", "oldgnu", "ustar", "posix"}) {
        // ustar has no room for a sparse map.
        const QString sparse =
            qstrcmp(format, "ustar") == 0 ? QString() : QStringLiteral("--sparse ");
        QTest::addRow("GNU tar, %s format", format)
            << QStringLiteral("archive.tar")
            << QStringLiteral("tar --format=%1 %2-cf \"$1\" .").arg(QLatin1String(format), sparse)
            << gnuTar;
        QTest::addRow("GNU tar, %s format, gzipped", format)
            << QStringLiteral("archive.tar.gz")
            << QStringLiteral("tar --format=%1 %2-czf \"$1\" .").arg(QLatin1String(format), sparse)
            << gnuTar;
    }
    QTest::newRow("bsdtar, its default pax format")
        << QStringLiteral("archive.tar") << QStringLiteral("bsdtar -cf \"$1\" .") << gnuTar;
    QTest::newRow("bsdtar, ustar format")
        << QStringLiteral("archive.tar") << QStringLiteral("bsdtar --format=ustar -cf \"$1\" .")
        << gnuTar;
    for (const char* format : {"PAX", "GNU"})
        QTest::addRow("Python's tarfile, %s format", format)
            << QStringLiteral("archive.tar")
            << QStringLiteral("python3 -c 'import sys, tarfile\n"
                              "with tarfile.open(sys.argv[1], \"w\", format=tarfile.%1_FORMAT) as "
                              "archive: archive.add(\".\")' \"$1\"")
                   .arg(QLatin1String(format))
            << gnuTar;

    // cpio lists no folder's time once it has filled it, nor a link's: those
    // times are the extraction's own and are left out (see differences()).
    for (const char* format : {"newc", "odc", "crc"})
        QTest::addRow("GNU cpio, %s format", format)
            << QStringLiteral("archive.cpio")
            << QStringLiteral("find . -print0 | cpio -o -0 --quiet -H %1 > \"$1\"")
                   .arg(QLatin1String(format))
            << QStringLiteral("cpio -i -d -m --quiet --no-absolute-filenames < \"$1\"");

    // 7-Zip keeps links only when told to (-snl), and takes a link that goes
    // up a folder for an attack unless told it may (-snld), even when it
    // stays inside the tree as this one does. It keeps no hard links.
    QTest::newRow("7-Zip, 7z format")
        << QStringLiteral("archive.7z") << QStringLiteral("7z a -t7z -bd -snl \"$1\" . > /dev/null")
        << QStringLiteral("7z x -bd -snl -snld \"$1\" > /dev/null");

    // unzip drops control characters and bytes it cannot show from names
    // unless given -^; untar keeps names byte for byte. Neither keeps hard
    // links, which zip cannot store; unzip sets no link times.
    const QString unzip = QStringLiteral("unzip -q -^ \"$1\"");
    QTest::newRow("Info-ZIP zip") << QStringLiteral("archive.zip")
                                  << QStringLiteral("zip -q -r -y \"$1\" .") << unzip;
    QTest::newRow("Info-ZIP zip, streamed to its output")
        << QStringLiteral("archive.zip") << QStringLiteral("zip -q -r -y - . > \"$1\"") << unzip;
    QTest::newRow("Info-ZIP zip, self-extracting")
        << QStringLiteral("archive.exe")
        << QStringLiteral("zip -q -r -y \"$1.zip\" . && cat \"$(command -v unzipsfx)\" \"$1.zip\" "
                          "> \"$1\" && rm \"$1.zip\" && zip -q -A \"$1\"")
        << unzip;
    QTest::newRow("Python's zipfile")
        << QStringLiteral("archive.zip")
        << QStringLiteral("python3 -c '%1' \"$1\"").arg(QLatin1String(PythonZip)) << unzip;

    // genisoimage writes the zone of every time after 2038 as -24 hours, out
    // of the range ECMA-119 allows: xorriso applies it and restores such a
    // file a day late, libarchive (and genisoimage's own isoinfo) ignore it,
    // so its images are read back with bsdtar.
    QTest::newRow("genisoimage, Rock Ridge")
        << QStringLiteral("archive.iso") << QStringLiteral("genisoimage -quiet -R -o \"$1\" .")
        << QStringLiteral("bsdtar -xf \"$1\"");
    QTest::newRow("genisoimage, plain ISO 9660 names")
        << QStringLiteral("archive.iso") << QStringLiteral("genisoimage -quiet -o \"$1\" .")
        << QStringLiteral("bsdtar -xf \"$1\"");
    QTest::newRow("xorriso, Rock Ridge")
        << QStringLiteral("archive.iso")
        << QStringLiteral("xorriso -hardlinks on -outdev \"$1\" -map . / 2>&1")
        << QStringLiteral("xorriso -osirrox on -hardlinks on -indev \"$1\" -extract / . 2>&1");
}

void TestReference::sameTreeAsTheMakersExtractor()
{
    QFETCH(QString, archive);
    QFETCH(QString, maker);
    QFETCH(QString, reference);

    QTemporaryDir row;
    QVERIFY(row.isValid());
    const RemovedAtEnd cleanup(bytes(row.path()));
    const QString path = row.filePath(archive);
    const QString theirs = row.filePath(QStringLiteral("reference"));
    const QString ours = row.filePath(QStringLiteral("untar"));
    QVERIFY(QDir().mkpath(theirs) && QDir().mkpath(ours));

    const ToolResult made = shell(maker, QFile::decodeName(m_tree), path);
    QVERIFY2(made.finished && made.exitCode == 0, made.out + made.err);

    timespec restoring[2];
    restoring[0] = now();
    const ToolResult expanded = shell(reference, theirs, path);
    restoring[1] = now();
    QVERIFY2(expanded.finished && expanded.exitCode == 0, expanded.out + expanded.err);
    const Items theirTree = walk(bytes(theirs));
    QVERIFY2(theirTree.size() > 5, "the reference extractor gave next to nothing");

    const ToolResult ran =
        runTool(untar(), {QStringLiteral("-C"), ours, QStringLiteral("-f"), path});
    QStringList lines = differences(walk(bytes(ours)), theirTree, restoring, m_umask);
    if (!ran.finished || ran.exitCode != 0) {
        QStringList complaints;
        for (const QByteArray& line : toolLines(ran.err))
            if (!line.startsWith("x "))
                complaints << shown(line);
        lines << QStringLiteral("untar ended with status %1: %2")
                     .arg(ran.exitCode)
                     .arg(complaints.join(QStringLiteral("; ")));
    }
    QVERIFY2(lines.isEmpty(), qPrintable(QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestReference)
#include "tst_reference.moc"
