// Runs the real ditto helper against real trees and checks the results with
// the file system and with unzip, the way other systems will read them.

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Result
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Result execute(const QString& program, const QStringList& args, const QString& cwd = QString())
{
    QProcess process;
    if (!cwd.isEmpty())
        process.setWorkingDirectory(cwd);
    process.start(program, args);
    Result result;
    // Generous; only there so that a hang fails the test instead of stalling it.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString ditto()
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QStringLiteral("/ditto");
}

Result runDitto(const QStringList& args, const QString& cwd = QString())
{
    return execute(ditto(), args, cwd);
}

QByteArrayList lines(const QByteArray& text)
{
    QByteArrayList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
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
            QFile file(QFile::decodeName(path));
            if (file.open(QIODevice::ReadOnly))
                data = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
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

// The names ditto stores (folders with a trailing slash), or prints with -V
// (line breaks escaped).
QByteArrayList storedNames(const QByteArray& root, const QByteArray& top, bool slashFolders,
                           bool escape)
{
    QByteArrayList out;
    for (const Entry& e : entries(root)) {
        QByteArray name = e.rel.isEmpty() ? top : top + '/' + e.rel;
        if (slashFolders && S_ISDIR(e.st.st_mode))
            name += '/';
        if (escape)
            name.replace('\n', "\\n");
        out << name;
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

} // namespace

class TestDitto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyKeepsTree();
    void archiveIsPortableZip();
    void verboseLinesCountItems_data();
    void verboseLinesCountItems();
    void dashNamesAfterDoubleDash();
    void refusesExistingDestination_data();
    void refusesExistingDestination();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void rejectsBadArguments_data();
    void rejectsBadArguments();
};

void TestDitto::initTestCase()
{
    QVERIFY2(QFileInfo(ditto()).isExecutable(), qPrintable(ditto()));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty(),
             "unzip is needed to check the archives");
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

void TestDitto::archiveIsPortableZip()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Photos")));
    const QString archive = tmp.filePath(QStringLiteral("Photos.zip"));
    makeTree(src);
    if (QTest::currentTestFailed())
        return;

    const Result r = runDitto({QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--rsrc"),
                               QFile::decodeName(src), archive});
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);

    const Result test = execute(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    QVERIFY2(test.finished && test.exitCode == 0, test.out + test.err);

    const Result names = execute(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    QCOMPARE(names.exitCode, 0);
    QCOMPARE(lines(names.out), storedNames(src, "Photos", true, false));

    const Result info =
        execute(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-T"), archive});
    QCOMPARE(info.exitCode, 0);
    const QByteArrayList listing = actualListing(info.out);
    QCOMPARE(listing, expectedListing(src, "Photos"));
    const auto line = [&listing](const QByteArray& name) {
        const auto it = std::find_if(listing.begin(), listing.end(), [&name](const QByteArray& l) {
            return l.endsWith(' ' + name);
        });
        return it == listing.end() ? QByteArray() : *it;
    };
    QVERIFY(line("Photos/run.sh").startsWith("-rwxr-xr-x "));
    QVERIFY(line("Photos/link").startsWith('l'));
    QVERIFY(line("Photos/empty/").startsWith('d'));

    // unzip restores no times on links; everything else must come back.
    const QString out = tmp.filePath(QStringLiteral("unzipped"));
    const Result x = execute(QStringLiteral("unzip"),
                             {QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
    QVERIFY2(x.finished && x.exitCode == 0, x.out + x.err);
    QCOMPARE(snapshot(bytes(out + QStringLiteral("/Photos")), Times::SecondsButNotLinks),
             snapshot(src, Times::SecondsButNotLinks));
}

void TestDitto::verboseLinesCountItems_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("archive");
    for (const bool archive : {false, true}) {
        const char* mode = archive ? "archive" : "copy";
        QTest::addRow("%s single file", mode) << QStringLiteral("file") << archive;
        QTest::addRow("%s folder tree", mode) << QStringLiteral("tree") << archive;
        QTest::addRow("%s line break in name", mode) << QStringLiteral("linebreak") << archive;
    }
}

void TestDitto::verboseLinesCountItems()
{
    QFETCH(QString, kind);
    QFETCH(bool, archive);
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
    const QByteArray dst = bytes(tmp.filePath(QStringLiteral("Result")));

    QStringList args{QStringLiteral("-V")};
    if (archive)
        args << QStringLiteral("-c") << QStringLiteral("-k");
    const Result r = runDitto(args << QFile::decodeName(src) << QFile::decodeName(dst));
    QVERIFY(r.finished);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);

    const QByteArrayList printed = lines(r.out);
    QCOMPARE(printed.size(), items);
    // Archive lines are the stored entry names; copy lines the paths made.
    QCOMPARE(printed,
             archive ? storedNames(src, top, true, true) : storedNames(src, dst, false, true));
    if (kind == QLatin1String("linebreak"))
        QVERIFY(printed.last().endsWith("/two\\nlines.txt"));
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

    // Without "--" the same name is an option, and an unknown one.
    r = runDitto({QStringLiteral("-x"), QStringLiteral("-z")}, cwd);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("-z"))));
}

void TestDitto::refusesExistingDestination_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("folder");
    QTest::newRow("copy onto file") << false << false;
    QTest::newRow("copy onto folder") << false << true;
    QTest::newRow("archive onto file") << true << false;
    QTest::newRow("archive onto folder") << true << true;
}

void TestDitto::refusesExistingDestination()
{
    QFETCH(bool, archive);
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

    QStringList args;
    if (archive)
        args << QStringLiteral("-c") << QStringLiteral("-k");
    const Result r = runDitto(args << QFile::decodeName(src) << QFile::decodeName(dst));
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
    QTest::addColumn<bool>("archive");
    for (const bool archive : {false, true}) {
        const char* mode = archive ? "archive" : "copy";
        QTest::addRow("%s unreadable file", mode) << QStringLiteral("unreadable") << archive;
        QTest::addRow("%s named pipe", mode) << QStringLiteral("pipe") << archive;
        QTest::addRow("%s missing source", mode) << QStringLiteral("missing") << archive;
    }
}

void TestDitto::failureLeavesNothing()
{
    QFETCH(QString, problem);
    QFETCH(bool, archive);
    if (problem == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads files without read permission; the named pipe rows cover a "
              "failing item");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray src = bytes(tmp.filePath(QStringLiteral("Data")));
    QByteArray culprit;
    if (problem != QLatin1String("missing")) {
        QCOMPARE(::mkdir(src.constData(), 0755), 0);
        writeFile(src + "/a first file.txt", noise(200 * 1024));
        if (problem == QLatin1String("unreadable")) {
            culprit = "secret.txt";
            writeFile(src + '/' + culprit, "secret\n", 0000);
        } else {
            culprit = "pipe";
            QCOMPARE(::mkfifo((src + '/' + culprit).constData(), 0644), 0);
        }
        writeFile(src + "/z after.txt", "after\n");
    } else {
        culprit = "Data";
    }
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outDir));

    QStringList args;
    if (archive)
        args << QStringLiteral("-c") << QStringLiteral("-k");
    args << QFile::decodeName(src) << outDir + (archive ? "/Data.zip" : "/Data");
    const Result r = runDitto(args);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(lines(r.err).size(), 1);
    QVERIFY2(r.err.startsWith("ditto: ") && r.err.contains(culprit), r.err.constData());
    // Neither the result nor its temporary is left behind.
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
    QTest::newRow("-c without -k") << QStringList{"-c", "a", "b"};
    QTest::newRow("-k without -c") << QStringList{"-k", "a", "b"};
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
