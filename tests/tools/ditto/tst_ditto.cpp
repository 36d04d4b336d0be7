// SPDX-License-Identifier: MIT
// Runs the real ditto helper against real trees and checks the results with
// the file system, unzip, bsdtar, gzip and bzip2, the way other systems will
// read them. gzip and bzip2 are compressed by pigz and lbzip2 where those are
// on PATH, as they are for most tests here; the round trip also runs without
// them.

#include "common/ToolRun.h"
#include "common/Tree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Result = ToolResult;

// `setup` runs in the child between fork and exec.
Result execute(const QString& program, const QStringList& args, const QString& cwd = QString(),
               const std::function<void()>& setup = {})
{
    return runTool(program, args, {cwd, QString(), setup});
}

QString ditto()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/ditto");
}

Result runDitto(const QStringList& args, const QString& cwd = QString())
{
    return execute(ditto(), args, cwd);
}

// Root reads and lists everything whatever the permissions say. Without the
// two capabilities that allow it, a file or folder that denies access is
// really unreadable to the tool, as it is to an ordinary user.
void withoutReadOverride()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Writes beyond 64 KiB fail with EFBIG instead of killing the process.
void withSmallFileLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit
    {
        64 * 1024, 64 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

QByteArrayList lines(const QByteArray& text)
{
    return toolLines(text);
}

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// ---- building trees ----

void writeFile(const QByteArray& path, const QByteArray& data, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    QCOMPARE(::fchmod(fd, mode), 0);
    QCOMPARE(::close(fd), 0);
}

void setTimes(const QByteArray& path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Data that does not compress away and spans several 64 KiB blocks.
QByteArray noise(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return data;
}

// Text that deflates about as well as prose, with matches that reach back
// across the borders of the pieces ditto splits large files into.
QByteArray prose(int size)
{
    static const char* const words[] = {"archive",  "folder", "the",  "of",   "window", "drop",
                                        "compress", "and",    "item", "name", "a",      "progress"};
    QByteArray data;
    data.reserve(size + 16);
    quint32 x = 88172645u;
    while (data.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data += words[x % 12];
        data += (x >> 8) % 9 == 0 ? '\n' : ' ';
    }
    data.truncate(size);
    return data;
}

// The names a desktop user produces and a shell would trip over.
void makeTree(const QByteArray& root)
{
    QCOMPARE(::mkdir(root.constData(), 0755), 0);
    writeFile(root + "/with blank.txt", "blank\n");
    writeFile(root + "/it's \"quoted\".txt", "quotes\n", 0640);
    writeFile(root + "/$(touch pwned).txt", "not a command\n");
    writeFile(root + "/-leading dash.txt", "dash\n");
    writeFile(root + "/run.sh", "#!/bin/sh\necho run\n", 0755);
    QCOMPARE(::mkdir((root + "/empty").constData(), 0700), 0);
    QCOMPARE(::mkdir((root + "/sub").constData(), 0755), 0);
    writeFile(root + "/sub/noise.bin", noise(300 * 1024));
    writeFile(root + "/sub/Übersicht café ✓.txt", "non-ASCII\n");
    QCOMPARE(::symlink("sub/noise.bin", (root + "/link").constData()), 0);
    QCOMPARE(::chmod(root.constData(), 0750), 0);

    // Distinct, even (zip keeps two-second steps) times with nanoseconds
    // that a copy must keep. Setting a child's times leaves its folder's alone.
    const char* items[] = {"",
                           "/with blank.txt",
                           "/it's \"quoted\".txt",
                           "/$(touch pwned).txt",
                           "/-leading dash.txt",
                           "/run.sh",
                           "/empty",
                           "/sub",
                           "/sub/noise.bin",
                           "/sub/Übersicht café ✓.txt",
                           "/link"};
    time_t seconds = 1600000000;
    long nanoseconds = 123456789;
    for (const char* item : items) {
        setTimes(root + item, seconds, nanoseconds);
        seconds += 86400 + 3602;
        nanoseconds += 1000;
    }
}

// ---- reading trees ----

void makeSocket(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    struct sockaddr_un address
    {
    };
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

struct Entry
{
    QByteArray rel; // empty for the top item
    struct stat st;
};

// Every item in the order ditto visits them: the folder first, then its
// contents sorted bytewise, links not followed.
void collect(const QByteArray& root, const QByteArray& rel, QList<Entry>& out)
{
    const QByteArray path = rel.isEmpty() ? root : root + '/' + rel;
    Entry entry{rel, {}};
    if (::lstat(path.constData(), &entry.st) != 0) {
        QFAIL(path.constData());
    }
    out << entry;
    if (!S_ISDIR(entry.st.st_mode))
        return;
    DIR* dir = ::opendir(path.constData());
    QVERIFY(dir != nullptr);
    QByteArrayList names;
    while (const dirent* d = ::readdir(dir)) {
        const QByteArray name = d->d_name;
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : std::as_const(names))
        collect(root, rel.isEmpty() ? name : rel + '/' + name, out);
}

QList<Entry> entries(const QByteArray& root)
{
    QList<Entry> out;
    collect(root, QByteArray(), out);
    return out;
}

enum class Times { Exact, Seconds, SecondsButNotLinks };

// Opened by its bytes: QFile cannot name a file whose name is not in the
// locale's encoding.
QByteArray contentsHash(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        hash.addData(QByteArrayView(buffer, n));
    ::close(fd);
    return n < 0 ? QByteArray("unreadable") : hash.result().toHex();
}

// One comparable line per item: path, type, permissions, time, and the
// contents (hashed) or the link target.
QByteArrayList snapshot(const QByteArray& root, Times times)
{
    QByteArrayList out;
    for (const Entry& e : entries(root)) {
        const QByteArray path = e.rel.isEmpty() ? root : root + '/' + e.rel;
        QByteArray line = (e.rel.isEmpty() ? QByteArray(".") : e.rel) + ' ';
        QByteArray data;
        if (S_ISDIR(e.st.st_mode)) {
            line += 'd';
        } else if (S_ISLNK(e.st.st_mode)) {
            line += 'l';
            data.resize(4096);
            const ssize_t n = ::readlink(path.constData(), data.data(), size_t(data.size()));
            data.resize(n < 0 ? 0 : n);
        } else {
            line += S_ISREG(e.st.st_mode) ? '-' : '?';
            data = contentsHash(path);
        }
        line += ' ' + QByteArray::number(e.st.st_mode & 07777, 8);
        if (times == Times::Exact)
            line += ' ' + QByteArray::number(qint64(e.st.st_mtim.tv_sec)) + '.' +
                    QByteArray::number(qint64(e.st.st_mtim.tv_nsec));
        else if (times == Times::Seconds || !S_ISLNK(e.st.st_mode))
            line += ' ' + QByteArray::number(qint64(e.st.st_mtim.tv_sec));
        line += " [" + data + ']';
        out << line;
    }
    return out;
}

// A name as ditto prints it: control characters and the backslash escaped
// C-style, so that it stays on one line.
QByteArray escapedName(const QByteArray& name)
{
    QByteArray out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// The names ditto stores (folders with a trailing slash), or prints with -V
// (escaped).
QByteArrayList storedNames(const QByteArray& root, const QByteArray& top, bool slashFolders,
                           bool escape)
{
    QByteArrayList out;
    for (const Entry& e : entries(root)) {
        QByteArray name = e.rel.isEmpty() ? top : top + '/' + e.rel;
        if (slashFolders && S_ISDIR(e.st.st_mode))
            name += '/';
        out << (escape ? escapedName(name) : name);
    }
    return out;
}

// What `unzip -Z -T` shows per entry: permissions, local time, name.
QByteArrayList expectedListing(const QByteArray& root, const QByteArray& top)
{
    const QList<Entry> all = entries(root);
    const QByteArrayList names = storedNames(root, top, true, false);
    QByteArrayList out;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const mode_t mode = all[i].st.st_mode;
        QByteArray perms = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
        const char* rwx = "rwx";
        for (int bit = 8; bit >= 0; --bit)
            perms += (mode & (1u << bit)) ? rwx[(8 - bit) % 3] : '-';
        struct tm local;
        const time_t seconds = all[i].st.st_mtim.tv_sec;
        localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local);
        out << perms + ' ' + stamp + ' ' + names[i];
    }
    return out;
}

QByteArrayList actualListing(const QByteArray& zipinfoOutput)
{
    static const QRegularExpression entry(
        QStringLiteral(R"(^(\S{10})\s+\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+(\d{8}\.\d{6}) (.+)$)"));
    QByteArrayList out;
    for (const QByteArray& line : lines(zipinfoOutput)) {
        const auto m = entry.match(QString::fromUtf8(line));
        if (m.hasMatch())
            out << (m.captured(1) + ' ' + m.captured(2) + ' ' + m.captured(3)).toUtf8();
    }
    return out;
}
QStringList folderContents(const QString& path)
{
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- what a run makes ----

// A copy, or an archive: zip, or tar compressed with one of three filters.
const QStringList kModes{QStringLiteral("copy"), QStringLiteral("zip"), QStringLiteral("compress"),
                         QStringLiteral("gzip"), QStringLiteral("bzip2")};
const QStringList kTarModes{QStringLiteral("compress"), QStringLiteral("gzip"),
                            QStringLiteral("bzip2")};

bool isArchive(const QString& mode)
{
    return mode != QLatin1String("copy");
}

// The options that choose the mode.
QStringList modeArgs(const QString& mode)
{
    if (mode == QLatin1String("copy"))
        return {};
    if (mode == QLatin1String("zip"))
        return {QStringLiteral("-c"), QStringLiteral("-k")};
    return {QStringLiteral("-c"), QStringLiteral("-t"), mode};
}

// The extension Tavrel gives an archive of this mode.
QString extensionOf(const QString& mode)
{
    if (mode == QLatin1String("zip"))
        return QStringLiteral(".zip");
    if (mode == QLatin1String("compress"))
        return QStringLiteral(".tar.Z");
    if (mode == QLatin1String("gzip"))
        return QStringLiteral(".tgz");
    if (mode == QLatin1String("bzip2"))
        return QStringLiteral(".tbz2");
    return QString();
}

// The archive starts as its compression does, and passes the check of the
// tool made for that compression (gzip reads compress's format too).
void verifyArchive(const QString& archive, const QString& mode)
{
    QFile file(archive);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(archive));
    const QByteArray head = file.read(3);
    QByteArray magic;
    QStringList check;
    if (mode == QLatin1String("zip")) {
        magic = "PK\x03";
        check = QStringList{QStringLiteral("unzip"), QStringLiteral("-t")};
    } else if (mode == QLatin1String("compress")) {
        magic = "\x1f\x9d";
        check = QStringList{QStringLiteral("gzip"), QStringLiteral("-t")};
    } else if (mode == QLatin1String("gzip")) {
        magic = "\x1f\x8b";
        check = QStringList{QStringLiteral("gzip"), QStringLiteral("-t")};
    } else {
        magic = "BZh";
        check = QStringList{QStringLiteral("bzip2"), QStringLiteral("-t")};
    }
    QCOMPARE(head.left(magic.size()), magic);
    const QString tool = check.takeFirst();
    const Result r = execute(tool, check << archive);
    QVERIFY2(r.finished && r.exitCode == 0 && !r.err.contains("warning"), r.out + r.err);
}

// Runs `script` in sh with the named variables set to exactly these bytes:
// QProcess passes arguments as text, which cannot carry a name that is not
// UTF-8, while a shell line carries any bytes, as in Tavrel's sessions.
Result runShell(const QString& script, const QList<std::pair<QString, QByteArray>>& variables)
{
    QString prelude;
    for (const auto& [name, value] : variables) {
        QString octal;
        for (const char c : value)
            octal += QStringLiteral("\\%1").arg(uint(static_cast<unsigned char>(c)), 3, 8,
                                                QLatin1Char('0'));
        // The "x" keeps trailing line breaks from the command substitution.
        prelude += QStringLiteral("%1=\"$(printf '%2x')\"; %1=\"${%1%x}\"; ").arg(name, octal);
    }
    return execute(QStringLiteral("sh"), {QStringLiteral("-c"), prelude + script});
}

// The entries of an archive in their order, as its format's own lister
// names them (folders with a trailing slash). Under a UTF-8 locale, as
// listers escape every non-ASCII character otherwise.
QByteArrayList archivedNames(const QString& archive, const QString& mode)
{
    const Result r = runShell(mode == QLatin1String("zip")
                                  ? QStringLiteral("LC_ALL=C.UTF-8 exec unzip -Z1 \"$a\"")
                                  : QStringLiteral("LC_ALL=C.UTF-8 exec bsdtar -t -f \"$a\""),
                              {{QStringLiteral("a"), QFile::encodeName(archive)}});
    if (!r.finished || r.exitCode != 0 || !r.err.isEmpty())
        return {"cannot list: " + r.err};
    return lines(r.out);
}

// The lines `find PATH -xdev` prints, counted so that a name holding a line
// break counts once.
qsizetype findCount(const QByteArray& path)
{
    const Result r =
        runShell(QStringLiteral("exec find \"$p\" -xdev -printf '.\\n'"), {{"p", path}});
    return r.finished && r.exitCode == 0 && r.err.isEmpty() ? lines(r.out).size() : -1;
}

// One tar header as a reader sees it: its type, and its name and link
// target with what its pax record says in place of the header's fields.
struct TarHeader
{
    char type = 0;
    QByteArray name;
    QByteArray target;
    QMap<QByteArray, QByteArray> pax;
};

QByteArray field(const QByteArray& block, int offset, int size)
{
    const QByteArray raw = block.mid(offset, size);
    const qsizetype end = raw.indexOf('\0');
    return end < 0 ? raw : raw.left(end);
}

// Reads an uncompressed tar stream header by header; every header must be
// a POSIX one (ustar), as pax is.
void parseTar(const QByteArray& tar, QList<TarHeader>& out)
{
    QMap<QByteArray, QByteArray> pending;
    qsizetype pos = 0;
    while (pos + 512 <= tar.size()) {
        const QByteArray block = tar.mid(pos, 512);
        if (block.count('\0') == 512)
            return;
        // "ustar", its terminating zero, and version "00".
        QCOMPARE(block.mid(257, 8), QByteArray("ustar", 6) + "00");
        bool ok = false;
        const qint64 size = field(block, 124, 12).trimmed().toLongLong(&ok, 8);
        QVERIFY2(ok, block.mid(124, 12).constData());
        const QByteArray data = tar.mid(pos + 512, size);
        pos += 512 + (size + 511) / 512 * 512;
        const char type = block[156];
        if (type == 'x') {
            // Records are "LENGTH key=value\n", LENGTH counting the whole record.
            qsizetype at = 0;
            while (at < data.size()) {
                const qsizetype blank = data.indexOf(' ', at);
                QVERIFY(blank > at);
                const qsizetype length = data.mid(at, blank - at).toLongLong(&ok);
                QVERIFY(ok && length > 0 && at + length <= data.size());
                const QByteArray record = data.mid(blank + 1, at + length - blank - 2);
                const qsizetype equals = record.indexOf('=');
                QVERIFY(equals > 0);
                pending.insert(record.left(equals), record.mid(equals + 1));
                at += length;
            }
            continue;
        }
        TarHeader header;
        header.type = type;
        const QByteArray prefix = field(block, 345, 155);
        header.name = prefix.isEmpty() ? field(block, 0, 100) : prefix + '/' + field(block, 0, 100);
        header.target = field(block, 157, 100);
        header.name = pending.value("path", header.name);
        header.target = pending.value("linkpath", header.target);
        header.pax = std::exchange(pending, {});
        out << header;
    }
    QFAIL("the archive has no end marker");
}

// The tar stream inside a compressed tar archive.
QByteArray decompressed(const QString& archive, const QString& mode)
{
    const Result r =
        execute(mode == QLatin1String("bzip2") ? QStringLiteral("bzip2") : QStringLiteral("gzip"),
                {QStringLiteral("-d"), QStringLiteral("-c"), archive});
    return r.finished && r.exitCode == 0 ? r.out : QByteArray();
}

bool isAscii(const QByteArray& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// Names that trip up tools: beyond the basic plane, not UTF-8, decomposed
// (readers that convert names recompose it), with a line break, and with a
// first character that archivers or shells read as something else; beside
// them an empty folder, a program, links, and a file over several blocks.
void makeOddTree(const QByteArray& root)
{
    QCOMPARE(::mkdir(root.constData(), 0755), 0);
    writeFile(root + "/\xf0\x9f\x98\x80 smile.txt", "emoji\n");
    writeFile(root + "/caf\xe9", "latin-1\n");
    writeFile(root + "/e\xcc\x81 decomposed", "decomposed\n");
    writeFile(root + "/two\nlines.txt", "two\n");
    writeFile(root + "/\\backslash", "backslash\n");
    writeFile(root + "/@at", "at\n");
    writeFile(root + "/-dash", "dash\n");
    writeFile(root + "/run.sh", "#!/bin/sh\necho run\n", 0755);
    QCOMPARE(::mkdir((root + "/empty").constData(), 0700), 0);
    QCOMPARE(::mkdir((root + "/sub").constData(), 0750), 0);
    writeFile(root + "/sub/noise.bin", noise(300 * 1024), 0600);
    QCOMPARE(::symlink("../run.sh", (root + "/sub/link").constData()), 0);
    QCOMPARE(::symlink("\xf0\x9f\x98\x80 smile.txt", (root + "/to smile").constData()), 0);
    QCOMPARE(::symlink("nowhere", (root + "/dangling").constData()), 0);
    // Setting an item's times leaves its folder's alone.
    time_t seconds = 1600000000;
    for (const Entry& e : entries(root)) {
        setTimes(e.rel.isEmpty() ? root : root + '/' + e.rel, seconds, 0);
        seconds += 86400 + 3601;
    }
}

// The names in a folder, as bytes.
QByteArrayList namesIn(const QByteArray& folder)
{
    QByteArrayList names;
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return {"cannot list"};
    while (const dirent* d = ::readdir(dir)) {
        const QByteArray name = d->d_name;
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The command ditto runs to compress in this mode when it can.
QByteArrayList parallelCommand(const QString& mode)
{
    if (mode == QLatin1String("gzip"))
        return {"pigz -6"};
    if (mode == QLatin1String("bzip2"))
        return {"lbzip2 -9"};
    return {};
}

} // namespace

class TestDitto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyKeepsTree();
    void archiveIsPortableZip_data();
    void archiveIsPortableZip();
    void verboseLinesCountItems_data();
    void verboseLinesCountItems();
    void dashNamesAfterDoubleDash();
    void refusesExistingDestination_data();
    void refusesExistingDestination();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void specialFilesAreSkipped_data();
    void specialFilesAreSkipped();
    void oneFileSystemKeepsMountPointEmpty_data();
    void oneFileSystemKeepsMountPointEmpty();
    void archiveFlagsOnlyUtf8Names();
    void tarRoundTripIsExact_data();
    void tarRoundTripIsExact();
    void tarKeepsFilesBeyond4GiB();
    void tarStoresHardLinksOnce_data();
    void tarStoresHardLinksOnce();
    void stoppedRunLeavesNothing_data();
    void stoppedRunLeavesNothing();
    void failurePathsFreeEverything_data();
    void failurePathsFreeEverything();
    void rejectsBadArguments_data();
    void rejectsBadArguments();

private:
    QTemporaryDir m_tools;
    ParallelTools m_compressors;
};

void TestDitto::initTestCase()
{
    QVERIFY2(QFileInfo(ditto()).isExecutable(), qPrintable(ditto()));
    for (const char* tool : {"unzip", "bsdtar", "gzip", "bzip2"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is needed to check the archives").arg(tool)));
    QVERIFY(m_tools.isValid());
    QVERIFY2(m_compressors.create(m_tools.path()),
             "pigz and lbzip2 are needed to write archives the parallel way");
}

void TestDitto::copyKeepsTree()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Photos")));
    const QByteArray dst = bytes(tmp.filePath(QStringLiteral("Copy")));
    makeTree(src);
    if (QTest::currentTestFailed())
        return;

    const Result r =
        runDitto({QStringLiteral("--rsrc"), QFile::decodeName(src), QFile::decodeName(dst)});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(snapshot(dst, Times::Exact), snapshot(src, Times::Exact));
}

void TestDitto::archiveIsPortableZip_data()
{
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
    QTest::newRow("more than 65,535 entries take Zip64 end records")
        << QStringLiteral("many") << QByteArray("Many") << false;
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
        writeFile(src + "/noise.bin", noise(3 * 1024 * 1024 + 1));
        writeFile(src + "/mixed.dat", prose(1536 * 1024) + noise(1536 * 1024) + prose(1000 * 1024));
        writeFile(src + "/exactly two pieces", prose(2 * 1024 * 1024));
    } else if (kind == QLatin1String("piecesfile")) {
        writeFile(src, prose(2 * 1024 * 1024 + 7) + noise(1024 * 1024), 0640);
    } else if (kind == QLatin1String("many")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        for (int i = 0; i < 65536; ++i) {
            const QByteArray name = src + "/f" + QByteArray::number(i).rightJustified(5, '0');
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY2(fd >= 0, name.constData());
            ::close(fd);
        }
    } else {
        // Sparse: it costs neither disk nor memory, only the time to read.
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        hugeSize = (qint64(4) << 30) + 4;
        const int fd = ::open((src + "/huge").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        const bool written = ::pwrite(fd, "tail", 4, hugeSize - 4) == 4;
        ::close(fd);
        QVERIFY(written);
        writeFile(src + "/z.txt", "z\n");
    }
    if (QTest::currentTestFailed())
        return;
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
    QCOMPARE(pyLines.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArrayList fields = pyLines[i].split(' ');
        QCOMPARE(fields.value(0), names[i].toHex());
        const bool big = fields.value(1).toLongLong() >= 0xffffffffLL;
        QCOMPARE(fields.value(2), big ? QByteArray("45") : QByteArray("20"));
    }
    if (kind == QLatin1String("huge"))
        QVERIFY(pyLines.contains(QByteArray("Huge/huge").toHex() + ' ' +
                                 QByteArray::number(hugeSize) + " 45"));

    const Result info =
        execute(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-T"), archive});
    QCOMPARE(info.exitCode, 0);
    const QByteArrayList listing = actualListing(info.out);
    QCOMPARE(listing, expectedListing(src, top));
    if (kind == QLatin1String("everyday")) {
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
    QCOMPARE(printed.size(), findCount(src));
    // Archive lines are the stored entry names; copy lines the paths made.
    QCOMPARE(printed,
             archive ? storedNames(src, top, true, true) : storedNames(src, dst, false, true));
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
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));
    const QByteArray dst = bytes(outDir + QStringLiteral("/Existing"));
    if (folder) {
        QCOMPARE(::mkdir(dst.constData(), 0755), 0);
        writeFile(dst + "/keep.txt", "precious\n");
    } else {
        writeFile(dst, "precious\n");
    }
    const QByteArrayList before = snapshot(dst, Times::Exact);

    const Result r = runDitto(modeArgs(mode) << QFile::decodeName(src) << QFile::decodeName(dst));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(lines(r.err).size(), 1);
    QVERIFY2(r.err.startsWith("ditto: ") && r.err.contains("Existing") &&
                 r.err.contains("File exists"),
             r.err.constData());
    QCOMPARE(snapshot(dst, Times::Exact), before);
    QCOMPARE(folderContents(outDir), QStringList{QStringLiteral("Existing")});
}

void TestDitto::failureLeavesNothing_data()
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
void TestDitto::failureLeavesNothing()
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

void TestDitto::specialFilesAreSkipped_data()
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
void TestDitto::specialFilesAreSkipped()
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

void TestDitto::oneFileSystemKeepsMountPointEmpty_data()
{
    QTest::addColumn<QString>("mode");
    for (const QString& mode : kModes)
        QTest::newRow(mode.toUtf8().constData()) << mode;
}

// With -X a folder on another file system is kept as an empty folder, as
// `find -xdev` lists it, so the lines printed still match that count.
void TestDitto::oneFileSystemKeepsMountPointEmpty()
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
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(name);
        const bool flagged = !decoder.hasError() && decoded.toUtf8() == name &&
                             std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        expected << QByteArray::number(flagged ? 1 : 0) + ' ' + name.toHex();
    }
    QCOMPARE(lines(py.out), expected);
    QVERIFY(expected.contains("1 " + QByteArray("Names/\xf0\x9f\x98\x80 smile.txt").toHex()));
    QVERIFY(expected.contains("0 " + QByteArray("Names/caf\xe9").toHex()));

    const Result test = execute(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    QVERIFY2(test.finished && test.exitCode == 0, test.out + test.err);

    const QString out = tmp.filePath(QStringLiteral("unzipped"));
    const Result x = execute(QStringLiteral("unzip"), {QStringLiteral("-^"), QStringLiteral("-q"),
                                                       archive, QStringLiteral("-d"), out});
    QVERIFY2(x.finished && x.exitCode == 0, x.out + x.err);
    QCOMPARE(snapshot(bytes(out + QStringLiteral("/Names")), Times::Seconds),
             snapshot(src, Times::Seconds));
}

void TestDitto::tarRoundTripIsExact_data()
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
void TestDitto::tarRoundTripIsExact()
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
void TestDitto::tarKeepsFilesBeyond4GiB()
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

void TestDitto::tarStoresHardLinksOnce_data()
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
void TestDitto::tarStoresHardLinksOnce()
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

void TestDitto::stoppedRunLeavesNothing_data()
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
void TestDitto::stoppedRunLeavesNothing()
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

void TestDitto::failurePathsFreeEverything_data()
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
void TestDitto::failurePathsFreeEverything()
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

void TestDitto::rejectsBadArguments_data()
{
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
    QTest::newRow("-t with an unknown compression") << QStringList{"-c", "-t", "xz", "a", "b"};
    QTest::newRow("-t naming no compression") << QStringList{"-c", "a", "b", "-t"};
    QTest::newRow("-t without its value") << QStringList{"-c", "-t"};
}

void TestDitto::rejectsBadArguments()
{
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    writeFile(bytes(tmp.filePath(QStringLiteral("a"))), "a\n");

    const Result r = runDitto(args, tmp.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("usage: ditto"), r.err.constData());
    QCOMPARE(folderContents(tmp.path()), QStringList{QStringLiteral("a")});
}

QTEST_GUILESS_MAIN(TestDitto)
#include "tst_ditto.moc"
