// SPDX-License-Identifier: MIT
// Failing and partly failing runs of untar built with the address
// sanitizer give back everything they took.
#include "UntarCase.h"

class TestUntarFailures : public UntarTest
{
    Q_OBJECT

private slots:
    void initTestCase_data() { addDecompressorRows(); }
    void initTestCase() { prepareTools(); }
    void failurePathsFreeEverything_data();
    void failurePathsFreeEverything();
};

void TestUntarFailures::failurePathsFreeEverything_data()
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
void TestUntarFailures::failurePathsFreeEverything()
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

QTEST_GUILESS_MAIN(TestUntarFailures)
#include "tst_untar_failures.moc"
