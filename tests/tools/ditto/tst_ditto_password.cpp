// SPDX-License-Identifier: MIT
// ditto's zips with a password: the real ditto encrypts a real tree, and the
// tools people read such zips with (7-Zip, bsdtar) and our own untar read it
// back, with the right password and with a wrong one. The password reaches
// every tool of ours as the program hands it over: a line in a named pipe.

#include "common/HostileNames.h"
#include "common/ToolRun.h"
#include "common/Tree.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Password = "s3cret pass: \"quoted\" $HOME 日本";

QString libexec(const char* tool)
{
    return qEnvironmentVariable("TAVREL_LIBEXEC") + QLatin1Char('/') + QLatin1String(tool);
}

// A password handed over as the program hands it: a line written into a
// named pipe before the tool starts, our end open until the tool has read it.
class PasswordPipe
{
public:
    PasswordPipe(const QString& dir, const QByteArray& password)
    {
        static int made = 0;
        m_path = dir + QStringLiteral("/password-%1").arg(++made);
        const QByteArray path = FileName::encode(m_path);
        if (::mkfifo(path.constData(), 0600) != 0)
            return;
        m_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const QByteArray line = password + '\n';
        if (m_fd >= 0)
            m_written = ::write(m_fd, line.constData(), size_t(line.size())) == line.size();
    }
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;
    ~PasswordPipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(FileName::encode(m_path).constData());
    }
    bool ready() const { return m_fd >= 0 && m_written; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_written = false;
};

ToolResult zipWithPassword(const QString& src, const QString& archive, const QByteArray& password,
                           const QString& work)
{
    PasswordPipe pipe(work, password);
    if (!pipe.ready())
        return {};
    return runTool(libexec("ditto"),
                   {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("-V"),
                    QStringLiteral("--passphrase-from"), pipe.path(), src, archive});
}

// Expands `archive` into `out` with `password` by one of the readers.
ToolResult readBack(const QString& reader, const QString& archive, const QString& out,
                    const QByteArray& password, const QString& work)
{
    QDir().mkpath(out);
    if (reader == QLatin1String("untar")) {
        PasswordPipe pipe(work, password);
        if (!pipe.ready())
            return {};
        return runTool(libexec("untar"),
                       {QStringLiteral("-C"), out, QStringLiteral("--passphrase-from"), pipe.path(),
                        QStringLiteral("-f"), archive});
    }
    // The other tools take the password on their command line: this is a
    // test's own password.
    const QString script =
        reader == QLatin1String("7z")
            ? QStringLiteral("exec 7z x -bd -y -snl -snld -p\"$3\" -o\"$2\" \"$1\" > /dev/null")
            : QStringLiteral("exec bsdtar -x --passphrase \"$3\" -C \"$2\" -f \"$1\"");
    return runTool(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"),
                                          archive, out, QString::fromUtf8(password)});
}

// The tree every round trip stores: a file under each hostile name, a link
// to one of them, a hard link, an empty file, a file of several of ditto's
// pieces, and a named pipe that is left out.
void makeTree(const QString& src)
{
    int n = 0;
    for (const auto& [row, name] : hostileNameList())
        writeTestFile(src + QLatin1Char('/') + name,
                      "file " + QByteArray::number(++n) + '\n' + FileName::encode(name));
    writeTestFile(src + QStringLiteral("/sub/empty"), {});
    // Four and a half of ditto's 1 MiB pieces.
    writeTestFile(src + QStringLiteral("/sub/big"), workData(4 << 20 | 1 << 19));
    const QByteArray s = FileName::encode(src);
    QCOMPARE(::symlink("../it's", (s + "/sub/link to it's").constData()), 0);
    QCOMPARE(::link((s + "/Q3 Report").constData(), (s + "/sub/hard link").constData()), 0);
    QCOMPARE(::mkfifo((s + "/sub/pipe").constData(), 0644), 0);
}

// The source's tree as it should come back: without the named pipe.
QStringList storable(const QString& src)
{
    QStringList lines = tree(src);
    lines.removeIf([](const QString& line) { return line.contains(QLatin1String(": special ")); });
    return lines;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDittoPassword : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void wrongPasswordReadsNothing_data();
    void wrongPasswordReadsNothing();
    void noPlainDataInArchive();
    void identicalFilesAreEncryptedApart();
    void everyFileIsEncryptedLinksAndFoldersAreNot();
    void refused_data();
    void refused();
    void passwordIsTakenWhole_data();
    void passwordIsTakenWhole();
};

void TestDittoPassword::initTestCase()
{
    for (const char* tool : {"7z", "bsdtar"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
}

void TestDittoPassword::roundTrip_data()
{
    QTest::addColumn<QString>("reader");
    QTest::newRow("7-Zip gives back the tree") << QStringLiteral("7z");
    QTest::newRow("bsdtar gives back the tree") << QStringLiteral("bsdtar");
    QTest::newRow("untar gives back the tree") << QStringLiteral("untar");
}

void TestDittoPassword::roundTrip()
{
    QFETCH(QString, reader);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot name what is not in the locale's encoding.
    const RemovedAtEnd removed(FileName::encode(dir.path()));
    const QString src = dir.filePath(QStringLiteral("Data"));
    makeTree(src);
    const QString archive = dir.filePath(QStringLiteral("Data.zip"));
    const ToolResult made = zipWithPassword(src, archive, Password, dir.path());
    // The named pipe is left out, and named.
    QCOMPARE(made.exitCode, 3);
    QVERIFY2(made.err.contains("sub/pipe"), made.err.constData());

    if (reader == QLatin1String("7z")) {
        const ToolResult tested = runTool(
            QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-bd"),
                                   QStringLiteral("-p") + QString::fromUtf8(Password), archive});
        QVERIFY2(tested.exitCode == 0 && tested.out.contains("Everything is Ok"),
                 tested.out.constData());
    }
    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult read = readBack(reader, archive, out, Password, dir.path());
    QVERIFY2(read.finished && read.exitCode == 0, read.err.constData());
    QCOMPARE(tree(out + QStringLiteral("/Data")), storable(src));
}

void TestDittoPassword::wrongPasswordReadsNothing_data()
{
    QTest::addColumn<QString>("reader");
    QTest::newRow("7-Zip with a wrong password gives no file's data") << QStringLiteral("7z");
    QTest::newRow("bsdtar with a wrong password gives no file's data") << QStringLiteral("bsdtar");
    QTest::newRow("untar with a wrong password gives no file's data") << QStringLiteral("untar");
}

// Whatever a reader makes of the entries with a wrong password, no file
// comes out with its data.
void TestDittoPassword::wrongPasswordReadsNothing()
{
    QFETCH(QString, reader);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot name what is not in the locale's encoding.
    const RemovedAtEnd removed(FileName::encode(dir.path()));
    const QString src = dir.filePath(QStringLiteral("Data"));
    makeTree(src);
    const QString archive = dir.filePath(QStringLiteral("Data.zip"));
    QCOMPARE(zipWithPassword(src, archive, Password, dir.path()).exitCode, 3);

    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult read = readBack(reader, archive, out, "wrong password", dir.path());
    QVERIFY(read.finished);
    QVERIFY2(read.exitCode != 0, read.err.constData());
    const QStringList got = tree(out + QStringLiteral("/Data"));
    const QString empty = QString::number(qHash(QByteArray()));
    for (const QString& line : storable(src)) {
        // Folders, the link and the empty file hold nothing to read.
        if (line.endsWith(QLatin1String(": folder")) || line.contains(QLatin1String(": link ")) ||
            line.endsWith(QLatin1String(": ") + empty))
            continue;
        QVERIFY2(!got.contains(line), qPrintable(line));
    }
}

// Neither a piece of a known file nor its deflated form is in the archive.
void TestDittoPassword::noPlainDataInArchive()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot name what is not in the locale's encoding.
    const RemovedAtEnd removed(FileName::encode(dir.path()));
    const QString src = dir.filePath(QStringLiteral("Notes"));
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "Line " + QByteArray::number(i) + " of the minutes: nothing to report.\n";
    writeTestFile(src + QStringLiteral("/minutes.txt"), text);
    const QByteArray big = workData(3 << 20);
    writeTestFile(src + QStringLiteral("/big"), big);
    const QString archive = dir.filePath(QStringLiteral("Notes.zip"));
    QCOMPARE(zipWithPassword(src, archive, Password, dir.path()).exitCode, 0);

    const QByteArray zip = readAll(archive);
    QVERIFY(zip.size() > 1000);
    // zlib's stream of the text at ditto's level is the raw deflate stream
    // ditto would store, after its two-byte header (qCompress puts four bytes
    // of size in front).
    const QByteArray deflated = qCompress(text, 6).mid(4 + 2);
    for (const QByteArray& plain : {text, big, deflated}) {
        for (qsizetype at = 0; at + 32 <= plain.size(); at += plain.size() / 7 + 1)
            QVERIFY2(!zip.contains(plain.mid(at, 32)),
                     qPrintable(QStringLiteral("plain bytes at %1").arg(at)));
    }
    QVERIFY(!zip.contains("nothing to report"));
    QVERIFY(!zip.contains(Password));
}

// Each file has a key stream of its own (a fresh salt): two files with the
// same data do not come out as the same bytes.
void TestDittoPassword::identicalFilesAreEncryptedApart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("Same"));
    // The same data deflates to the same stream under the encryption.
    const QByteArray same = workData(64 << 10);
    writeTestFile(src + QStringLiteral("/one"), same);
    writeTestFile(src + QStringLiteral("/two"), same);
    const QString archive = dir.filePath(QStringLiteral("Same.zip"));
    QCOMPARE(zipWithPassword(src, archive, Password, dir.path()).exitCode, 0);

    const QByteArray zip = readAll(archive);
    // The local header of "Same/one": its data follows the name, the extra
    // field, the salt and the password check.
    const qsizetype header = zip.indexOf("Same/one") - 30;
    QVERIFY(header >= 0);
    QCOMPARE(zip.mid(header, 4), QByteArray("PK\x03\x04"));
    const auto le16 = [&zip](qsizetype at) {
        return int(uchar(zip[at])) | int(uchar(zip[at + 1])) << 8;
    };
    const qsizetype data0 = header + 30 + le16(header + 26) + le16(header + 28) + 18;
    const QByteArray encrypted = zip.mid(data0, 64);
    QCOMPARE(encrypted.size(), 64);
    QCOMPARE(zip.count(encrypted), 1);
    QVERIFY(!zip.contains(same.left(64)));
}

// 7-Zip's own account of each entry: files encrypted with AES-256, each with
// its method under the encryption; folders and links in clear.
void TestDittoPassword::everyFileIsEncryptedLinksAndFoldersAreNot()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot name what is not in the locale's encoding.
    const RemovedAtEnd removed(FileName::encode(dir.path()));
    const QString src = dir.filePath(QStringLiteral("Mixed"));
    writeTestFile(src + QStringLiteral("/text"), QByteArray(100000, 'a'));
    writeTestFile(src + QStringLiteral("/random"), workData(1000).toBase64());
    writeTestFile(src + QStringLiteral("/empty"), {});
    QCOMPARE(::symlink("text", FileName::encode(src + QStringLiteral("/link")).constData()), 0);
    const QString archive = dir.filePath(QStringLiteral("Mixed.zip"));
    QCOMPARE(zipWithPassword(src, archive, Password, dir.path()).exitCode, 0);

    const ToolResult listed =
        runTool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    QCOMPARE(listed.exitCode, 0);
    QHash<QString, QString> methods;
    QString path;
    for (const QByteArray& line : toolLines(listed.out)) {
        if (line.startsWith("Path = "))
            path = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("Method = "))
            methods[path] = QString::fromUtf8(line.mid(9));
    }
    QCOMPARE(methods.value(QStringLiteral("Mixed/text")), QStringLiteral("AES-256 Deflate"));
    QCOMPARE(methods.value(QStringLiteral("Mixed/random")), QStringLiteral("AES-256 Deflate"));
    QCOMPARE(methods.value(QStringLiteral("Mixed/empty")), QStringLiteral("AES-256 Store"));
    QCOMPARE(methods.value(QStringLiteral("Mixed/link")), QStringLiteral("Store"));
    QCOMPARE(methods.value(QStringLiteral("Mixed")), QStringLiteral("Store"));
}

void TestDittoPassword::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("password"); // into a pipe; null: a regular file there
    QTest::addColumn<int>("status");
    QTest::newRow("a password for a tar archive is a usage error")
        << QStringList{QStringLiteral("-c"), QStringLiteral("-t"), QStringLiteral("gzip")}
        << QByteArray("pw") << 2;
    QTest::newRow("a password for a copy is a usage error")
        << QStringList{} << QByteArray("pw") << 2;
    QTest::newRow("an empty password is refused")
        << QStringList{QStringLiteral("-c"), QStringLiteral("-k")} << QByteArray("") << 1;
    QTest::newRow("a regular file in place of the pipe is refused")
        << QStringList{QStringLiteral("-c"), QStringLiteral("-k")} << QByteArray() << 1;
    QTest::newRow("a password with a NUL in it is refused, not cut there")
        << QStringList{QStringLiteral("-c"), QStringLiteral("-k")} << QByteArray("pw\0more", 7)
        << 1;
    QTest::newRow("a password longer than 1024 bytes is refused")
        << QStringList{QStringLiteral("-c"), QStringLiteral("-k")} << QByteArray(1025, 'p') << 1;
}

// Refused before anything is made: no archive, no copy, no temporary file.
void TestDittoPassword::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir cannot name what is not in the locale's encoding.
    const RemovedAtEnd removed(FileName::encode(dir.path()));
    const QString src = dir.filePath(QStringLiteral("Item"));
    writeTestFile(src + QStringLiteral("/file"), "data");
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    std::optional<PasswordPipe> pipe;
    QString from = dir.filePath(QStringLiteral("plain file"));
    if (password.isNull()) {
        writeTestFile(from, "pw\n");
    } else {
        pipe.emplace(dir.path(), password);
        QVERIFY(pipe->ready());
        from = pipe->path();
    }
    const ToolResult run =
        runTool(libexec("ditto"), args + QStringList{QStringLiteral("--passphrase-from"), from, src,
                                                     out + "/Item.zip"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, status);
    QVERIFY2(!run.err.isEmpty(), "the refusal is told");
    QCOMPARE(tree(out), QStringList());
}

void TestDittoPassword::passwordIsTakenWhole_data()
{
    QTest::addColumn<QByteArray>("password");
    QByteArray longest;
    while (longest.size() < 1024)
        longest += QByteArray::number(longest.size() % 10);
    QTest::newRow("a password of 1024 bytes, the longest taken, locks the zip whole") << longest;
    QTest::newRow("a password of one byte locks the zip") << QByteArray("k");
}

// The zip opens with the password given, and not with the password less its
// last byte. (bsdtar reads it: 7-Zip takes no password over 99 bytes for
// these zips.)
void TestDittoPassword::passwordIsTakenWhole()
{
    QFETCH(QByteArray, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("Item"));
    writeTestFile(src + QStringLiteral("/file"), "data");
    const QString archive = dir.filePath(QStringLiteral("Item.zip"));
    const ToolResult made = zipWithPassword(src, archive, password, dir.path());
    QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());

    const QString cut = dir.filePath(QStringLiteral("cut"));
    QVERIFY(readBack(QStringLiteral("bsdtar"), archive, cut, password.chopped(1), dir.path())
                .exitCode != 0);
    QVERIFY(readAll(cut + QStringLiteral("/Item/file")) != "data");
    const QString whole = dir.filePath(QStringLiteral("whole"));
    const ToolResult read =
        readBack(QStringLiteral("bsdtar"), archive, whole, password, dir.path());
    QVERIFY2(read.exitCode == 0, read.err.constData());
    QCOMPARE(readAll(whole + QStringLiteral("/Item/file")), QByteArray("data"));
}

QTEST_GUILESS_MAIN(TestDittoPassword)
#include "tst_ditto_password.moc"
