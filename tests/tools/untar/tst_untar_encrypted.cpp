// SPDX-License-Identifier: MIT
// Encrypted archives: a zip's password read from a named pipe, and the
// kinds that are never decrypted.
#include "UntarCase.h"

class TestUntarEncrypted : public UntarTest
{
    Q_OBJECT

private slots:
    void initTestCase_data() { addDecompressorRows(); }
    void initTestCase() { prepareTools(); }
    void encryptedZips_data();
    void encryptedZips();
    void otherEncryptedArchivesAreNotDecrypted_data();
    void otherEncryptedArchivesAreNotDecrypted();
};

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

void TestUntarEncrypted::encryptedZips_data()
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

void TestUntarEncrypted::encryptedZips()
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
void TestUntarEncrypted::otherEncryptedArchivesAreNotDecrypted_data()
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

void TestUntarEncrypted::otherEncryptedArchivesAreNotDecrypted()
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

QTEST_GUILESS_MAIN(TestUntarEncrypted)
#include "tst_untar_encrypted.moc"
