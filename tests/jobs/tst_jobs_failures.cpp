// SPDX-License-Identifier: MIT
// What a job tells when its tool fails or asks: the tool's own complaint,
// the password of an encrypted zip, the steps of the recorded output of
// real tools.

#include "JobCase.h"

class TestJobsFailures : public JobTest
{
    Q_OBJECT
private slots:
    void init() { pickTheTick(); }

    // A damaged archive, a failing tool, an item that is gone or is no
    // archive are reported with the tool's own first complaint, whole, and
    // no archive is left unless it holds all it could hold; items left out
    // are named.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<QString>("result"); // what the job leaves beside the item, if anything
        QTest::newRow("a zip that is not a zip") << "broken.zip"
                                                 << ""
                                                 << "Unrecognized archive format"
                                                 << "";
        QTest::newRow("the last part of a split zip")
            << "split.zip"
            << ""
            << "a part of an archive split over several files"
            << "";
        // The listing of this succeeds; its expansion fails part way, and
        // what it made goes.
        QTest::newRow("a zip entry of a compression method nothing reads")
            << "odd.zip"
            << ""
            << "untar: odd/second: Unsupported ZIP compression method"
            << "";
        // Only an encrypted zip is asked for its password: the other kinds
        // (expanded by their content, whatever their names say) are not
        // decrypted, and the alert says so.
        QTest::newRow("an encrypted 7z") << "7z-locked.zip"
                                         << ""
                                         << "secret/a.txt: encrypted, and this kind of archive "
                                            "cannot be decrypted"
                                         << "";
        QTest::newRow("an encrypted RAR") << "rar-locked.zip"
                                          << ""
                                          << "secret/a.txt: encrypted, and this kind of archive "
                                             "cannot be decrypted"
                                          << "";
        QTest::newRow("a 7z whose names are encrypted") << "7z-names-locked.zip"
                                                        << ""
                                                        << "The archive header is encrypted"
                                                        << "";
        QTest::newRow("a truncated tgz") << "cut.tgz"
                                         << ""
                                         << "Truncated input"
                                         << "";
        // Listed by its expansion: the listing fails as the expansion's
        // reading did, and what it made goes.
        QTest::newRow("a truncated tbz2") << "cut.tbz2"
                                          << ""
                                          << "damaged or truncated compressed data"
                                          << "";
        QTest::newRow("a zip of an item that is gone") << "gone"
                                                       << "zip"
                                                       << "No such file"
                                                       << "";
        QTest::newRow("a tgz of an item that is gone") << "gone"
                                                       << "gzip"
                                                       << "No such file"
                                                       << "";
        // A name is shown as the text it is, never as markup with a link.
        QTest::newRow("an archive whose name looks like markup") << kMarkupName << ""
                                                                 << "Unrecognized archive format"
                                                                 << "";
        QTest::newRow("a named pipe named like a zip") << "pipe.zip"
                                                       << ""
                                                       << "not a file"
                                                       << "";
        QTest::newRow("a named pipe named like a tgz") << "pipe.tgz"
                                                       << ""
                                                       << "not a file"
                                                       << "";
        QTest::newRow("a zip of a folder holding a named pipe") << "withfifo"
                                                                << "zip"
                                                                << "ditto: withfifo/pipe: skipped"
                                                                << "withfifo.zip";
        QTest::newRow("a bzip2 of a folder holding a named pipe") << "withfifo"
                                                                  << "bzip"
                                                                  << "ditto: withfifo/pipe: skipped"
                                                                  << "withfifo.tbz2";
    }

    void failuresAreReported()
    {
        QFETCH(QString, drop);
        QFETCH(QString, format);
        QFETCH(QString, complaint);
        QFETCH(QString, result);
        QTemporaryDir dir;
        writeTestFile(dir.filePath("broken.zip"), "PK\x03\x04 this is not really a zip archive");
        writeTestFile(dir.filePath(kMarkupName), "this is no archive at all");
        writeTestFile(dir.filePath("withfifo/a.txt"), "a");
        for (const char* pipe : {"withfifo/pipe", "pipe.zip", "pipe.tgz"})
            QCOMPARE(::mkfifo(bytes(dir.filePath(QLatin1String(pipe))).constData(), 0644), 0);
        writeTestFile(dir.filePath("src/big.bin"), randomBytes(1 << 20));
        const QHash<QString, QString> fixtures = {{"7z-locked.zip", "secret.7z"},
                                                  {"rar-locked.zip", "secret.rar"},
                                                  {"7z-names-locked.zip", "secretnames.7z"}};
        if (fixtures.contains(drop))
            copyFixture(fixtures.value(drop), dir.filePath(drop));
        if (drop == QLatin1String("split.zip")) {
            QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.filePath("src") +
                                                        " && zip -q -s 64k ../split.zip big.bin"}),
                     0);
        } else if (drop == QLatin1String("odd.zip")) {
            // A method number that no reader knows, in both headers of the
            // second entry.
            QCOMPARE(
                QProcess::execute("python3",
                                  {"-c",
                                   "import struct, sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                   "z.writestr('odd/first', 'one')\n"
                                   "z.writestr('odd/second', 'two')\n"
                                   "z.close()\n"
                                   "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                   "second = zipfile.ZipFile(sys.argv[1]).infolist()[1]\n"
                                   "struct.pack_into('<H', b, second.header_offset + 8, 97)\n"
                                   "struct.pack_into('<H', b, b.rfind(b'PK\\x01\\x02') + 10, 97)\n"
                                   "open(sys.argv[1], 'wb').write(b)\n",
                                   dir.filePath("odd.zip")}),
                0);
        }
        for (const QString& ext : {QStringLiteral(".tgz"), QStringLiteral(".tbz2")}) {
            QCOMPARE(QProcess::execute("bsdtar", {"-c", "-a", "-f", dir.filePath("full" + ext),
                                                  "-C", dir.filePath("src"), "big.bin"}),
                     0);
            QFile full(dir.filePath("full" + ext));
            QVERIFY(full.open(QIODevice::ReadOnly));
            writeTestFile(dir.filePath("cut" + ext), full.read(full.size() / 2));
        }
        const QStringList before = tree(dir.path());
        if (format.isEmpty())
            expand(dir.filePath(drop));
        else
            compress(dir.filePath(drop), format);
        Watch w;
        QVERIFY2(w.run(), qPrintable(w.captions.join('|') + w.alerts.join('|')));
        QCOMPARE(w.alerts.size(), 1);
        QVERIFY2(w.alerts[0].contains(complaint), qPrintable(w.alerts[0]));
        QVERIFY2(w.rich.isEmpty(), qPrintable(w.rich.join('|')));
        QVERIFY2(!w.alerts[0].contains(QLatin1String("Error exit delayed")),
                 qPrintable(w.alerts[0]));
        QStringList after = tree(dir.path());
        if (!result.isEmpty()) {
            QVERIFY2(exists(dir.filePath(result)), qPrintable(after.join('\n')));
            after = after.filter(QRegularExpression(
                QStringLiteral("^(?!%1(/|:))").arg(QRegularExpression::escape(result))));
        }
        // Nothing else: no archive, no temporary file, the items untouched.
        QCOMPARE(after, before);
    }

    // An encrypted zip asks for its password, again after a wrong one, and
    // is expanded with it whole; "Cancel" in the dialog ends the job as a
    // cancel, leaving nothing. The password never shows in the command line
    // or the environment of any process while untar runs.
    void encryptedZipsAskForTheirPassword_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("passwords"); // typed, one per dialog; then Cancel
        QTest::addColumn<bool>("made");
        const QString right = QStringLiteral("Sesame-7f3k");
        for (const char* method : {"ZipCrypto", "AES"}) {
            const QString m = QLatin1String(method);
            QTest::newRow(qPrintable(m + ": the right password"))
                << m << QStringList{right} << true;
            QTest::newRow(qPrintable(m + ": a wrong password, then the right one"))
                << m << QStringList{QStringLiteral("nope-4q"), right} << true;
            QTest::newRow(qPrintable(m + ": cancelled in the dialog"))
                << m << QStringList{} << false;
        }
        QTest::newRow("ZipCrypto: a wrong password, then cancelled")
            << "ZipCrypto" << QStringList{QStringLiteral("nope-4q")} << false;
        QTest::newRow("ZipCrypto: an empty password is asked for again, then the right one")
            << "ZipCrypto" << QStringList{QString(), right} << true;
    }

    void encryptedZipsAskForTheirPassword()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, passwords);
        QFETCH(bool, made);
        QTemporaryDir dir;
        writeTestFile(dir.filePath("src/secret/a.txt"), "hidden");
        // Large enough that untar is seen at work.
        writeTestFile(dir.filePath("src/secret/big.bin"), randomBytes(24 << 20));
        const QString archive = dir.filePath(QStringLiteral("secret.zip"));
        const QString right = QStringLiteral("Sesame-7f3k");
        QProcess zipping;
        zipping.setWorkingDirectory(dir.filePath(QStringLiteral("src")));
        if (method == QLatin1String("AES"))
            zipping.start("bsdtar", {"--format", "zip", "--options", "zip:encryption=aes256",
                                     "--passphrase", right, "-cf", archive, "secret"});
        else
            zipping.start("zip", {"-qr0", "-P", right, archive, "secret"});
        QVERIFY(zipping.waitForFinished(60000));
        QCOMPARE(zipping.exitCode(), 0);
        const QStringList before = tree(dir.path());
        const Job::Outcome worstBefore = Job::worstOutcome();

        expand(archive);
        Watch w;
        w.passwords = passwords;
        QStringList leaks;
        bool sawUntar = false;
        w.onProgress = [&](newProgress*) {
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                // Only ours: another test may be making its archive meanwhile.
                if (pid.toInt() <= 0 || !startedByUs(pid.toLongLong()))
                    continue;
                for (const char* part : {"cmdline", "environ"}) {
                    QFile f(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                    if (!f.open(QIODevice::ReadOnly))
                        continue;
                    const QByteArray text = f.read(1 << 20);
                    if (text.contains("Sesame-7f3k") || text.contains("nope-4q"))
                        leaks << pid + QLatin1Char(' ') + QLatin1String(part);
                    if (text.startsWith("untar\0") && text.contains("\0--passphrase-from\0"))
                        sawUntar = true;
                }
            }
        };
        QVERIFY2(w.run(), qPrintable(w.captions.join('|') + w.alerts.join('|')));
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('|')));
        QVERIFY2(w.rich.isEmpty(), qPrintable(w.rich.join('|')));
        QVERIFY(!w.unmasked);
        QCOMPARE(w.asked.size(), made ? passwords.size() : passwords.size() + 1);
        for (int i = 0; i < w.asked.size(); ++i) {
            QVERIFY2(w.asked[i].contains(QStringLiteral("\u201Csecret.zip\u201D")),
                     qPrintable(w.asked[i]));
            // Only a password tried before is called wrong; an empty one is
            // not tried.
            const bool tried =
                std::any_of(passwords.cbegin(), passwords.cbegin() + qMin(i, passwords.size()),
                            [](const QString& p) { return !p.isEmpty(); });
            QCOMPARE(w.asked[i].contains(QStringLiteral("wrong")), tried);
        }
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('|')));
        // The expansion with the right password runs long enough to be seen.
        if (made)
            QVERIFY(sawUntar);
        if (made) {
            QCOMPARE(Job::worstOutcome(), worstBefore);
            QCOMPARE(tree(dir.filePath(QStringLiteral("secret/secret"))),
                     tree(dir.filePath(QStringLiteral("src/secret"))));
            QFile a(dir.filePath(QStringLiteral("secret/secret/a.txt")));
            QVERIFY(a.open(QIODevice::ReadOnly));
            QCOMPARE(a.readAll(), QByteArray("hidden"));
            QCOMPARE(tree(dir.path()).size(), before.size() + 4);
        } else {
            QCOMPARE(Job::worstOutcome(), qMax(worstBefore, Job::Outcome::Cancelled));
            QVERIFY2(w.captions.contains(QStringLiteral("Stopping:")),
                     qPrintable(w.captions.join('|')));
            QTRY_COMPARE_WITH_TIMEOUT(tree(dir.path()), before, 20000);
        }
        // Nothing of the password is left in the program's private folder.
        QVERIFY(QDir(Paths::privateTempDir())
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .filter(QStringLiteral("password"))
                    .isEmpty());
    }

    // A job follows its tool's recorded output, from the count to its end,
    // and ends as the tool's status says; the alert carries the tool's first
    // complaint. The tool is faked, the rest (count, existence check) real.
    void flowFollowsRecordedOutput_data()
    {
        QTest::addColumn<QString>("format"); // empty: an expansion of a zip
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("caption"); // shown while the tool runs
        QTest::addColumn<QString>("alert");   // the start of the alert's text; empty: none
        QTest::addColumn<int>("outcome");
        QTest::newRow("gzip made") << "gzip"
                                   << "ditto-gzip.out" << 0 << "Archiving 0 of 4 items:"
                                   << "" << static_cast<int>(Job::Outcome::Made);
        QTest::newRow("zip without a named pipe")
            << "zip"
            << "ditto-skipped.out" << 3 << "Archiving 0 of 4 items:"
            << "\u201Cphotos\u201D was archived, but some items were left out:\nditto: "
            << static_cast<int>(Job::Outcome::MadeWithoutSome);
        QTest::newRow("bzip2 failed") << "bzip"
                                      << "ditto-failed.out" << 1 << "Archiving 0 of 4 items:"
                                      << "Could not archive \u201Cphotos\u201D:\nditto: "
                                      << static_cast<int>(Job::Outcome::Failed);
        QTest::newRow("zip expanded") << ""
                                      << "untar-zip.out" << 0 << "Finalizing:"
                                      << "" << static_cast<int>(Job::Outcome::Made);
        QTest::newRow("zip expansion failed") << ""
                                              << "untar-failed.out" << 1 << "Finalizing:"
                                              << "Could not expand \u201Cphotos.zip\u201D:\nuntar: "
                                              << static_cast<int>(Job::Outcome::Failed);
    }

    void flowFollowsRecordedOutput()
    {
        QFETCH(QString, format);
        QFETCH(QString, fixture);
        QFETCH(int, status);
        QFETCH(QString, caption);
        QFETCH(QString, alert);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString drop = makePhotos(dir.path(), format.isEmpty());
        QVERIFY(!drop.isEmpty());
        const Recorded fake(recorded(fixture), status);
        AlertAnswerer answers;
        const FolderItem item(drop);
        Job* job = nullptr;
        std::optional<WorkList> work;
        if (format.isEmpty()) {
            auto* d = new Decompression;
            job = d;
            Heard heard(job);
            d->Decompress(item.ShellPath(), item);
            work.emplace(job);
            QVERIFY(heard.ended.wait(10000));
            QCOMPARE(static_cast<int>(*heard.outcome), outcome);
            QVERIFY2(heard.captions.contains(caption), qPrintable(heard.captions.join('|')));
            QVERIFY2(heard.captions.contains(QStringLiteral("Preparing to unarchive: 4 items")),
                     qPrintable(heard.captions.join('|')));
            // The tool was asked to expand the archive into its own folder.
            QVERIFY(fake.last->typed.last().startsWith(QStringLiteral("untar -C photos -f ")));
        } else {
            auto* c = new Compression;
            job = c;
            Heard heard(job);
            c->Compress(item.ShellPath(), item, *Formats::byName(format));
            work.emplace(job);
            QVERIFY(heard.ended.wait(10000));
            QCOMPARE(static_cast<int>(*heard.outcome), outcome);
            QVERIFY2(heard.captions.contains(caption), qPrintable(heard.captions.join('|')));
            QVERIFY2(heard.captions.contains(QStringLiteral("Preparing to archive: 4 items")),
                     qPrintable(heard.captions.join('|')));
            const Format& f = *Formats::byName(format);
            QCOMPARE(fake.last->typed.last(),
                     (f.archiver == Format::Archiver::Zip ? Commands::kZipCreate
                                                          : Commands::tarCreateOptions(f)) +
                         QStringLiteral("photos photos") + f.extension);
        }
        if (alert.isEmpty()) {
            QVERIFY2(answers.texts.isEmpty(), qPrintable(answers.texts.join('|')));
        } else {
            QCOMPARE(answers.texts.size(), 1);
            QVERIFY2(answers.texts.first().startsWith(alert), qPrintable(answers.texts.first()));
        }
        // The hidden work list followed the counting and the tool, and goes
        // with the job.
        QVERIFY(work && work->hidden);
        QCOMPARE(work->title, QStringLiteral("out"));
        QCOMPARE(work->size, QSize(334, 237));
        QCOMPARE(work->total, 4);
        QVERIFY(work->listed >= 4);
        QCOMPARE(work->collected, static_cast<int>(recorded(fixture).size()));
        QTRY_COMPARE(Job::liveJobs(), 0);
        QTRY_VERIFY(work->window.isNull());
    }
};

QTEST_MAIN(TestJobsFailures)
#include "tst_jobs_failures.moc"
