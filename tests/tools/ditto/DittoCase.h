// SPDX-License-Identifier: MIT
#pragma once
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

using Result = ToolResult;

// `setup` runs in the child between fork and exec.
inline Result execute(const QString& program, const QStringList& args,
                      const QString& cwd = QString(), const std::function<void()>& setup = {})
{
    return runTool(program, args, {cwd, QString(), setup});
}

inline QString ditto()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/ditto");
}

inline Result runDitto(const QStringList& args, const QString& cwd = QString())
{
    return execute(ditto(), args, cwd);
}

// Root reads and lists everything whatever the permissions say. Without the
// two capabilities that allow it, a file or folder that denies access is
// really unreadable to the tool, as it is to an ordinary user.
inline void withoutReadOverride()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Writes beyond 64 KiB fail with EFBIG instead of killing the process.
inline void withSmallFileLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit
    {
        64 * 1024, 64 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

inline QByteArrayList lines(const QByteArray& text)
{
    return toolLines(text);
}

inline QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// ---- building trees ----

inline void writeFile(const QByteArray& path, const QByteArray& data, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    QCOMPARE(::fchmod(fd, mode), 0);
    QCOMPARE(::close(fd), 0);
}

inline void setTimes(const QByteArray& path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Data that does not compress away and spans several 64 KiB blocks.
inline QByteArray noise(int size)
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
inline QByteArray prose(int size)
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
inline void makeTree(const QByteArray& root)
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

inline void makeSocket(const QByteArray& path)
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
inline void collect(const QByteArray& root, const QByteArray& rel, QList<Entry>& out)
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

inline QList<Entry> entries(const QByteArray& root)
{
    QList<Entry> out;
    collect(root, QByteArray(), out);
    return out;
}

enum class Times { Exact, Seconds, SecondsButNotLinks };

// Opened by its bytes: QFile cannot name a file whose name is not in the
// locale's encoding.
inline QByteArray contentsHash(const QByteArray& path)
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
inline QByteArrayList snapshot(const QByteArray& root, Times times)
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
inline QByteArray escapedName(const QByteArray& name)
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
inline QByteArrayList storedNames(const QByteArray& root, const QByteArray& top, bool slashFolders,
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
inline QByteArrayList expectedListing(const QByteArray& root, const QByteArray& top)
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

inline QByteArrayList actualListing(const QByteArray& zipinfoOutput)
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
inline QStringList folderContents(const QString& path)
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

inline bool isArchive(const QString& mode)
{
    return mode != QLatin1String("copy");
}

// The options that choose the mode.
inline QStringList modeArgs(const QString& mode)
{
    if (mode == QLatin1String("copy"))
        return {};
    if (mode == QLatin1String("zip"))
        return {QStringLiteral("-c"), QStringLiteral("-k")};
    return {QStringLiteral("-c"), QStringLiteral("-t"), mode};
}

// The extension Tavrel gives an archive of this mode.
inline QString extensionOf(const QString& mode)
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
inline void verifyArchive(const QString& archive, const QString& mode)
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
inline Result runShell(const QString& script,
                       const QList<std::pair<QString, QByteArray>>& variables)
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
inline QByteArrayList archivedNames(const QString& archive, const QString& mode)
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
inline qsizetype findCount(const QByteArray& path)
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

inline QByteArray field(const QByteArray& block, int offset, int size)
{
    const QByteArray raw = block.mid(offset, size);
    const qsizetype end = raw.indexOf('\0');
    return end < 0 ? raw : raw.left(end);
}

// Reads an uncompressed tar stream header by header; every header must be
// a POSIX one (ustar), as pax is.
inline void parseTar(const QByteArray& tar, QList<TarHeader>& out)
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
inline QByteArray decompressed(const QString& archive, const QString& mode)
{
    const Result r =
        execute(mode == QLatin1String("bzip2") ? QStringLiteral("bzip2") : QStringLiteral("gzip"),
                {QStringLiteral("-d"), QStringLiteral("-c"), archive});
    return r.finished && r.exitCode == 0 ? r.out : QByteArray();
}

inline bool isAscii(const QByteArray& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// Names that trip up tools: beyond the basic plane, not UTF-8, decomposed
// (readers that convert names recompose it), with a line break, and with a
// first character that archivers or shells read as something else; beside
// them an empty folder, a program, links, and a file over several blocks.
inline void makeOddTree(const QByteArray& root)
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
inline QByteArrayList namesIn(const QByteArray& folder)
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
inline QByteArrayList parallelCommand(const QString& mode)
{
    if (mode == QLatin1String("gzip"))
        return {"pigz -6"};
    if (mode == QLatin1String("bzip2"))
        return {"lbzip2 -9"};
    return {};
}

// Every class of ditto tests starts from this: the tools it checks with,
// and pigz and lbzip2 on a PATH of their own.
class DittoTest : public QObject
{
protected:
    void prepareTools()
    {
        QVERIFY2(QFileInfo(ditto()).isExecutable(), qPrintable(ditto()));
        for (const char* tool : {"unzip", "bsdtar", "gzip", "bzip2"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is needed to check the archives").arg(tool)));
        QVERIFY(m_tools.isValid());
        QVERIFY2(m_compressors.create(m_tools.path()),
                 "pigz and lbzip2 are needed to write archives the parallel way");
    }

    QTemporaryDir m_tools;
    ParallelTools m_compressors;
};
