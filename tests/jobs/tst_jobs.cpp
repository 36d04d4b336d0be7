// SPDX-License-Identifier: MIT
// Compressing and expanding through the jobs with the real tools: round trips
// of every format and of every hostile name, what exists already or lies in
// the root folder is left alone, crafted archives expand safely. JobCase.h
// holds what the job tests share.

#include "JobCase.h"

// Runs real compressions and expansions and judges them by what is on disk afterwards. Each test
// starts its jobs with compress() or expand(), then a Watch made after them sees them through and
// hands back the alerts and captions. Those are compared with the expected texts, while tree()
// listings or plain folder listings taken around the run show what was made and what stayed as it
// was. The class has no fields of its own, so what one data row needs is built within that row,
// and a round trip moves its archive to a second folder before it is expanded.
class TestJobs : public JobTest
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each of its data rows, so the
    // tick is picked anew for each row.
    void init() { pickTheTick(); }

    // These rows also serve everyNameRoundTrips, which calls this function for its own data, so a
    // format added here is tried with every hostile name as well. The first column is the word
    // handed to compress(), the second the suffix its archive is expected to get; the two need not
    // look alike, as "bzip" and ".tbz2" show.
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("zip") << "zip"
                             << ".zip";
        QTest::newRow("compress") << "compress"
                                  << ".tar.Z";
        QTest::newRow("gzip") << "gzip"
                              << ".tgz";
        QTest::newRow("bzip2") << "bzip"
                               << ".tbz2";
    }

    // Compressing and expanding give back the very tree, odd names included,
    // and the captions follow the job's steps. Archives that another program
    // made (bsdtar with `maker`'s options) expand the same way, into the
    // folder named like the archive without its suffix.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        // A filled list also means that the format column is empty, because compress() is not
        // called for that row. An empty list sends the row through compressThenMove instead.
        QTest::addColumn<QStringList>("maker"); // bsdtar's options; none: Tavrel makes it
        QTest::newRow("zip") << "zip"
                             << ".zip" << QStringList();
        QTest::newRow("compress") << "compress"
                                  << ".tar.Z" << QStringList();
        QTest::newRow("gzip") << "gzip"
                              << ".tgz" << QStringList();
        QTest::newRow("bzip2") << "bzip"
                               << ".tbz2" << QStringList();
        // The same suffixes on archives that another program made, and in
        // other letter case; no other suffix marks an archive.
        QTest::newRow("a tgz made by bsdtar") << ""
                                              << ".tgz" << QStringList({"-z"});
        QTest::newRow("a tbz2 made by bsdtar") << ""
                                               << ".tbz2" << QStringList({"-j"});
        QTest::newRow("a tar.Z made by bsdtar") << ""
                                                << ".tar.Z" << QStringList({"-Z"});
        QTest::newRow("an upper-case TGZ") << ""
                                           << ".TGZ" << QStringList({"-z"});
    }

    // One archive is made by either route and put in a folder of its own, then expanded there and
    // compared with the listing taken before. The item itself stays in the first folder. Were the
    // archive expanded beside it, the folder named like the archive would exist already and the
    // job would refuse.
    void roundTrip()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QFETCH(QStringList, maker);
        QTemporaryDir dir;
        // What is made below adds up to the count in the captions: the item's own folder, "a
        // file.txt", the folder with the quotes, its two files, "empty" and "link" are 7 items. A
        // change here must change the "7 items" and "of 7 items" texts here and in
        // compressThenMove.
        const QString item = dir.filePath(kName);
        writeTestFile(item + QStringLiteral("/a file.txt"), QByteArray(5000, 'a'));
        writeTestFile(item + QStringLiteral("/sub \"q\"/it's.bin"), randomBytes(4096));
        // A name that starts with a dash could be taken for an option by a tool that is given it
        // bare.
        writeTestFile(item + QStringLiteral("/sub \"q\"/-dash"), "dash");
        QDir().mkpath(item + QStringLiteral("/empty"));
        // The target is relative, so the link leads to the file beside it wherever the tree is
        // expanded.
        QFile::link(QStringLiteral("a file.txt"), item + QStringLiteral("/link"));
        ::chmod(QFile::encodeName(item + QStringLiteral("/a file.txt")).constData(), 0755);
        // Taken after the chmod, so that the executable bit is part of what has to come back.
        const QStringList before = tree(item);
        QTemporaryDir other;
        const QString archive = other.filePath(kName + extension);
        if (!maker.isEmpty())
            QCOMPARE(QProcess::execute("bsdtar",
                                       QStringList({"-c"}) + maker +
                                           QStringList({"-f", archive, "-C", dir.path(), kName})),
                     0);
        if (maker.isEmpty())
            compressThenMove(item, format, extension, archive, before);
        // A failed check inside compressThenMove returns from that helper alone. Without this test
        // the expansion would go on with an archive that may not be there, and report a second,
        // misleading failure.
        if (QTest::currentTestFailed())
            return;

        expand(archive);
        Watch x;
        QVERIFY(x.run());
        QVERIFY2(x.alerts.isEmpty(), qPrintable(x.alerts.join('\n')));
        // The archive holds the item under its own name, inside the folder
        // named like the archive without its whole suffix.
        QCOMPARE(
            QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({kName, kName + extension}));
        // The item's name appears twice in the path: once for the folder made from the archive's
        // name, once for the item that the archive holds.
        QCOMPARE(tree(other.filePath(kName + QLatin1Char('/') + kName)), before);
        // This asks for the first caption of the list, not for a caption that begins with these
        // words.
        QVERIFY(x.captions.startsWith(QStringLiteral("Preparing to unarchive items:")));
        QVERIFY2(x.captions.contains(QStringLiteral("Preparing to unarchive: 7 items")),
                 qPrintable(x.captions.join('|')));
        QCOMPARE(x.captions.last(), QStringLiteral("Finalizing:"));
    }

    // Entries that lead out of the folder being filled are not written out
    // there, whatever the kind of archive; the refusal fails the expansion,
    // which then leaves nothing. The crafted tgz is a kept fixture.
    void expandingStaysInsideItsFolder_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("a zip made here") << "evil.zip";
        QTest::newRow("a crafted tgz") << "evil.tgz";
    }

    // The archive tries several ways out at once, and the proof is twofold: the one alert names
    // the entry that was refused, and the places aimed at are still empty. The folder "outside"
    // exists beforehand, so that a write into it would succeed if the expansion let it through.
    void expandingStaysInsideItsFolder()
    {
        QFETCH(QString, archive);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        const QString absolute = QStringLiteral("/tmp/tavrel-crafted-absolute");
        if (archive.endsWith(QStringLiteral(".zip"))) {
            // The order of the entries matters. The first is a symbolic link to "outside": system
            // 3 stands for Unix, which makes the upper 16 bits of the attributes a Unix mode, and
            // the entry's data is the link's target. The next entry would then be written through
            // that link. The last two try a parent folder and an absolute path, which here leads
            // into "outside" too.
            const QString script =
                QStringLiteral("import zipfile, stat, sys\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "i = zipfile.ZipInfo('link'); i.create_system = 3\n"
                               "i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
                               "z.writestr(i, sys.argv[2])\n"
                               "z.writestr('link/pwn.txt', 'x')\n"
                               "z.writestr('../up.txt', 'x')\n"
                               "z.writestr(sys.argv[2] + '/abs.txt', 'x')\n");
            QCOMPARE(QProcess::execute("python3", {"-c", script, dir.filePath(archive), outside}),
                     0);
        } else {
            copyFixture(archive, dir.filePath(archive));
        }
        if (QTest::currentTestFailed())
            return;
        expand(dir.filePath(archive));
        Watch w;
        QVERIFY(w.run());
        QCOMPARE(w.alerts.size(), 1);
        // The alert has to name the entry behind the link, which shows that the expansion failed
        // for this reason and not because the archive could not be read.
        QVERIFY2(w.alerts[0].contains(QStringLiteral("Could not expand")) &&
                     w.alerts[0].contains(QStringLiteral("untar: link/pwn.txt:")),
                 qPrintable(w.alerts[0]));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The entry "../up.txt" would land here if it were resolved from the folder named after
        // the archive, and one level higher if it were resolved from the folder that holds the
        // archive. Both places are looked at.
        QVERIFY(!QFile::exists(dir.filePath("up.txt")));
        QVERIFY(!QFile::exists(QDir(dir.path()).absoluteFilePath("../up.txt")));
        QVERIFY(!exists(absolute));
        // The folder it was expanding into is gone, the link made in it too.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({archive, QStringLiteral("outside")}));
    }

    // Every hostile name, as an item and inside one, is archived as itself
    // and expanded back exactly; a sibling that a misreading of the name
    // would pick up is never touched. All names run side by side.
    void everyNameRoundTrips_data() { formats_data(); }

    // The test has two rounds, each with one Watch for all of its jobs: every name is compressed
    // in the first folder, then every archive is moved to the second and expanded there. The move
    // is needed because the first folder still holds the items, whose names are those the
    // expansions would use.
    void everyNameRoundTrips()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QTemporaryDir dir;
        QTemporaryDir other;
        QHash<QString, QStringList> before;
        QStringList decoys;
        for (const auto& [row, name] : hostileNameList()) {
            makeFolder(dir.filePath(name));
            // The file inside bears the hostile name as well, so the name is tried as an entry of
            // the archive and not only as the item. Its content is the row's label, which ties the
            // content to its name.
            writeTestFile(dir.filePath(name + QLatin1Char('/') + name), row);
            writeTestFile(dir.filePath(name + QStringLiteral("/inner")), "inner");
            before.insert(name, tree(dir.filePath(name)));
            const QString decoy = decoyOf(name);
            // One name's decoy can be another name of the list, or a decoy made earlier. Such a
            // folder is left as it is and not noted again. Were an item already made here noted as
            // a decoy, its own rightful archive would fail the check below.
            if (!decoy.isEmpty() && !exists(dir.filePath(decoy))) {
                writeTestFile(dir.filePath(decoy + QStringLiteral("/decoy")), "decoy");
                decoys << decoy;
            }
        }
        for (const QString& name : before.keys())
            compress(dir.filePath(name), format);
        Watch w;
        // The limit is four minutes for all the names together, not for each.
        QVERIFY(w.run(240000));
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('\n')));
        // A decoy is never given to compress(), so an archive bearing its name means that a
        // hostile name was read as something else, such as a pattern.
        for (const QString& decoy : decoys)
            QVERIFY2(!exists(dir.filePath(decoy + extension)), qPrintable(decoy));
        for (const QString& name : before.keys()) {
            // The C function takes the names as bytes, which also reaches those that are not
            // UTF-8.
            QVERIFY2(::rename(bytes(dir.filePath(name + extension)).constData(),
                              bytes(other.filePath(name + extension)).constData()) == 0,
                     qPrintable(FileName::display(name)));
            expand(other.filePath(name + extension));
        }
        Watch x;
        QVERIFY(x.run(240000));
        QVERIFY2(x.alerts.isEmpty(), qPrintable(x.alerts.join('\n')));
        for (const QString& name : before.keys())
            QCOMPARE(tree(other.filePath(name + QLatin1Char('/') + name)), before.value(name));
        // QTemporaryDir cannot reach names that are not UTF-8.
        QVERIFY(FolderItem(dir.path()).RemoveTree());
        QVERIFY(FolderItem(other.path()).RemoveTree());
    }

    // An existing result is never replaced or expanded into: the alert says
    // so and everything stays as it was, whatever the listing shows.
    void existingTargetsAreLeftAlone_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("pipe"); // the existing item is a named pipe
        QTest::addColumn<QString>("alert");
        // The alerts are compared whole, so the blank at the start of the second text counts.
        const QString w1 = QStringLiteral("Compressed file or folder already exists !!");
        const QString w2 = QStringLiteral(" File or folder already exists !!");
        QTest::newRow("a zip archive of that name") << "data"
                                                    << "zip"
                                                    << "data.zip" << false << w1;
        QTest::newRow("an empty file where the tgz goes") << "data"
                                                          << "gzip"
                                                          << "data.tgz" << false << w1;
        // Neither the check nor anything else opens it: it would wait for ever.
        QTest::newRow("a named pipe where the zip goes") << "data"
                                                         << "zip"
                                                         << "data.zip" << true << w1;
        QTest::newRow("a named pipe where the tgz goes") << "data"
                                                         << "gzip"
                                                         << "data.tgz" << true << w1;
        QTest::newRow("a folder with one entry where an archive expands")
            << "data.zip"
            << ""
            << "data/keep" << false << w2;
        QTest::newRow("a plain file named like the result") << "data.tbz2"
                                                            << ""
                                                            << "data" << false << w2;
        // Nothing is left of this name once its suffix is taken off, so no existing item has to be
        // made; the same alert is expected.
        QTest::newRow("an archive whose name is only the extension") << ".tgz"
                                                                     << ""
                                                                     << "" << false << w2;
    }

    // An empty format means that the dropped item is an archive to expand, any other that it is a
    // folder to compress. The listing is taken once everything is in place, the existing item
    // included, so that being equal afterwards proves both that nothing was replaced and that
    // nothing was added.
    void existingTargetsAreLeftAlone()
    {
        QFETCH(QString, drop);
        QFETCH(QString, format);
        QFETCH(QString, existing);
        QFETCH(bool, pipe);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("src/data/f.txt")), "payload");
        // The archive is made from within "src" so that its entries start at "data". The folder to
        // be compressed is moved up beside its future archive instead, and for other archives
        // bsdtar's -a picks the compression from the suffix, bzip2 for "data.tbz2".
        if (drop.endsWith(QStringLiteral(".zip")))
            QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.filePath("src") +
                                                        " && zip -qr ../data.zip data"}),
                     0);
        else if (!format.isEmpty())
            QVERIFY(QFile::rename(dir.filePath("src/data"), dir.filePath("data")));
        else
            QCOMPARE(QProcess::execute("bsdtar", {"-c", "-a", "-f", dir.filePath(drop), "-C",
                                                  dir.filePath("src"), "data"}),
                     0);
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(existing)).constData(), 0600), 0);
        else if (!existing.isEmpty())
            writeTestFile(dir.filePath(existing), "");
        const QStringList before = tree(dir.path());
        if (format.isEmpty())
            expand(dir.filePath(drop));
        else
            compress(dir.filePath(drop), format);
        Watch w;
        QVERIFY(w.run());
        QCOMPARE(w.alerts, QStringList({alert}));
        QVERIFY2(w.offCentre.isEmpty(), qPrintable(w.offCentre.join('|')));
        QCOMPARE(tree(dir.path()), before);
    }

    // "/" itself and what lies directly in it are refused before any work.
    void itemsInTheRootFolderAreRefused_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QString>("alert");
        QTest::newRow("the root folder itself")
            << "/" << false << "\u201C/\u201D is the root folder. Tavrel does not archive it.";
        QTest::newRow("a folder in the root folder")
            << "/etc" << false
            << "\u201C"
               "etc\u201D lies directly in the root folder \u201C/\u201D. Tavrel does not "
               "archive items there.";
        // The test never makes this file: the refusal rests on where the path lies, not on what is
        // found there.
        QTest::newRow("an archive in the root folder")
            << "/tavrel-none.zip" << true
            << "\u201Ctavrel-none.zip\u201D lies directly in the root folder \u201C/\u201D. Tavrel "
               "does not expand archives there.";
    }

    // The listing of "/" is taken before and after, hidden entries included, as an archive or a
    // working folder left there would show up in it.
    void itemsInTheRootFolderAreRefused()
    {
        QFETCH(QString, item);
        QFETCH(bool, expanding);
        QFETCH(QString, alert);
        const QStringList before =
            QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden);
        if (expanding)
            expand(item);
        else
            compress(item, QStringLiteral("zip"));
        // A caption such as "Preparing to archive: 7 items" would mean that the job had begun to
        // count, so no caption may hold a number followed by "items".
        Watch w;
        QVERIFY(w.run());
        QCOMPARE(w.alerts, QStringList{alert});
        // Refused at once: the counting step never ran.
        QVERIFY2(!w.captions.join('|').contains(QRegularExpression(QStringLiteral("\\d+ items"))),
                 qPrintable(w.captions.join('|')));
        QCOMPARE(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden), before);
    }

    // Crafted archives: what they hold either reaches the disk under its own
    // name, or the user is told what was left out; nothing special is made.
    void craftedArchivesExpandSafely_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("script");
        // The listing is compared in order. It has a line for each entry with the hash of its
        // content, " x" after it for an executable file, or "folder". "locked/inner" stands before
        // "locked: folder" because the slash sorts before the colon.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("alert");
        // If control characters were dropped, "a\nb" would turn into "ab" and meet the second
        // entry. The different contents, "1" and "2", show that neither has taken the other's
        // place.
        QTest::newRow("zip entries that differ only in control characters")
            << "ctl.zip"
            << "import zipfile, sys\n"
               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "for n, d in (('a\\nb', '1'), ('ab', '2'), ('t\\tx\\x1b', '3'), ('c\\rr', '4')):\n"
               "    z.writestr(zipfile.ZipInfo(n), d)\n"
            << QStringList({QStringLiteral("a\nb: %1").arg(qHash(QByteArray("1"))),
                            QStringLiteral("ab: %1").arg(qHash(QByteArray("2"))),
                            QStringLiteral("c\rr: %1").arg(qHash(QByteArray("4"))),
                            QStringLiteral("t\tx\x1b: %1").arg(qHash(QByteArray("3")))})
            << "";
        // The entry "." has mode 0 and stands for the folder being filled; applied as stored, it
        // would lock the owner out of the result. The device comes before the pipe in the archive,
        // and it is the one the alert is expected to name.
        QTest::newRow("tgz with a device, a pipe, set-ID files and a locked top entry")
            << "dev.tgz"
            << "import tarfile, io, sys\n"
               "t = tarfile.open(sys.argv[1], 'w:gz')\n"
               "def add(n, k, m, d=b''):\n"
               "    i = tarfile.TarInfo(n); i.type = k; i.mode = m; i.size = len(d)\n"
               "    if k == tarfile.CHRTYPE: i.devmajor, i.devminor = 1, 3\n"
               "    t.addfile(i, io.BytesIO(d) if k == tarfile.REGTYPE else None)\n"
               "add('.', tarfile.DIRTYPE, 0)\n"
               "add('null', tarfile.CHRTYPE, 0o666)\n"
               "add('fifo', tarfile.FIFOTYPE, 0o644)\n"
               "add('suid', tarfile.REGTYPE, 0o4755, b'#!/bin/sh\\n')\n"
               "add('sgid', tarfile.REGTYPE, 0o2755, b'x')\n"
               "t.close()\n"
            << QStringList({QStringLiteral("sgid: %1 x").arg(qHash(QByteArray("x"))),
                            QStringLiteral("suid: %1 x").arg(qHash(QByteArray("#!/bin/sh\n")))})
            << "untar: null: skipped";
        // Zip archives expand under the same rules; the file type is the
        // Unix mode a Unix writer stores.
        QTest::newRow("zip with a locked folder, a pipe, a device and a set-ID file")
            << "special.zip"
            << "import zipfile, stat, sys\n"
               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "def add(n, mode, d=b''):\n"
               "    i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = mode << 16\n"
               "    z.writestr(i, d)\n"
               "add('locked/', stat.S_IFDIR)\n"
               "add('locked/inner', stat.S_IFREG | 0o644, b'i')\n"
               "add('fifo', stat.S_IFIFO | 0o644)\n"
               "add('null', stat.S_IFCHR | 0o666)\n"
               "add('suid', stat.S_IFREG | 0o4755, b'#!/bin/sh\\n')\n"
               "z.close()\n"
            << QStringList({QStringLiteral("locked/inner: %1").arg(qHash(QByteArray("i"))),
                            QStringLiteral("locked: folder"),
                            QStringLiteral("suid: %1 x").arg(qHash(QByteArray("#!/bin/sh\n")))})
            << "was expanded, but some items were left out:\nuntar: fifo: skipped";
        // A name marked as UTF-8 comes back as stored, not composed; one not
        // marked is its bytes.
        QTest::newRow("zip names as bytes: decomposed, and not UTF-8")
            << "names.zip"
            << "import zipfile, sys\n"
               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "z.writestr('e\\u0301', 'nfd')\n"
               "z.writestr('cafX', 'latin')\n"
               "z.close()\n"
               "b = open(sys.argv[1], 'rb').read().replace(b'cafX', b'caf\\xe9')\n"
               "open(sys.argv[1], 'wb').write(b)\n"
            << QStringList({FileName::decode("caf\xe9") +
                                QStringLiteral(": %1").arg(qHash(QByteArray("latin"))),
                            FileName::decode("e\xcc\x81") +
                                QStringLiteral(": %1").arg(qHash(QByteArray("nfd")))})
            << "";
        // The two entries use different methods within one archive, so the method has to be taken
        // from each entry. Comparing the hashes of the full contents shows that the data was
        // really decoded.
        QTest::newRow("zip entries compressed with LZMA and bzip2")
            << "methods.zip"
            << "import zipfile, sys\n"
               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "z.writestr('l.txt', 'lzma ' * 1000, compress_type=zipfile.ZIP_LZMA)\n"
               "z.writestr('b.txt', 'bzip2 ' * 1000, compress_type=zipfile.ZIP_BZIP2)\n"
               "z.close()\n"
            << QStringList(
                   {QStringLiteral("b.txt: %1").arg(qHash(QByteArray("bzip2 ").repeated(1000))),
                    QStringLiteral("l.txt: %1").arg(qHash(QByteArray("lzma ").repeated(1000)))})
            << "";
    }

    // The script writes the archive to the path it gets as its argument. After the expansion the
    // listing proves names and contents, and a second pass over the same entries checks the mode
    // bits that the listing does not show.
    void craftedArchivesExpandSafely()
    {
        QFETCH(QString, archive);
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        QCOMPARE(QProcess::execute("python3", {"-c", script, dir.filePath(archive)}), 0);
        expand(dir.filePath(archive));
        Watch w;
        QVERIFY(w.run());
        // An empty alert column asks for silence, so an unexpected warning fails the row even when
        // the files are right.
        QCOMPARE(w.alerts.size(), alert.isEmpty() ? 0 : 1);
        if (!alert.isEmpty())
            QVERIFY2(w.alerts[0].contains(alert), qPrintable(w.alerts[0]));
        // The name is cut at its first dot, "ctl.zip" giving "ctl", so an archive in these rows
        // must have no other dot in its name.
        const QString result = dir.filePath(archive.left(archive.indexOf('.')));
        QCOMPARE(tree(result), expected);
        struct stat st
        {
        };
        QCOMPARE(::stat(bytes(result).constData(), &st), 0);
        QCOMPARE(st.st_mode & S_IRWXU, mode_t(S_IRWXU)); // still the owner's to use
        for (const QString& entry : expected) {
            // What stands before the first ": " is the path, so "locked: folder" gives "locked".
            // An entry whose own name held a colon and a blank would be cut too early.
            const QString path = result + '/' + entry.section(QStringLiteral(": "), 0, 0);
            QCOMPARE(::stat(bytes(path).constData(), &st), 0);
            // A file stored with mode 4755 may keep its 755, as the " x" in the listing expects,
            // but must lose the set-ID bit.
            QCOMPARE(st.st_mode & (S_ISUID | S_ISGID), mode_t(0));
            if (S_ISDIR(st.st_mode))
                QCOMPARE(st.st_mode & S_IRWXU, mode_t(S_IRWXU));
        }
    }

private:
    // Tavrel's own half of a round trip: the item compressed in `format`,
    // then the archive moved to `to` for the expansion.
    void compressThenMove(const QString& item, const QString& format, const QString& extension,
                          const QString& to, const QStringList& before)
    {
        // The folder that holds the item, where the archive is expected to appear.
        const QString folder = QFileInfo(item).path();
        compress(item, format);
        Watch w;
        QVERIFY(w.run());
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('\n')));
        QVERIFY(QFile::exists(item + extension));
        // Compressing only reads: the item must be the same as before the job.
        QCOMPARE(tree(item), before);
        // Nothing of the job is left beside the item.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({kName, kName + extension}));
        // With no captions at all, value(0) gives an empty string, so the comparison fails instead
        // of reading past the end of the list.
        QCOMPARE(w.captions.value(0), QStringLiteral("Preparing Archive Files:"));
        QVERIFY2(w.captions.contains(QStringLiteral("Preparing to archive: 7 items")),
                 qPrintable(w.captions.join('|')));
        // One caption of this kind is enough, whichever item it counts; the test does not ask to
        // see all seven.
        QVERIFY2(!w.captions.filter(QRegularExpression("^Archiving \\d of 7 items:$")).isEmpty(),
                 qPrintable(w.captions.join('|')));
        QCOMPARE(w.captions.last(), QStringLiteral("Finalizing archive:"));
        // The archive leaves the item's folder only after that folder has been checked. The caller
        // then expands it at its new place.
        QVERIFY(QFile::rename(item + extension, to));
    }
};

// QTEST_MAIN sets up a full QApplication when Qt Widgets is in use, which windows and alerts need;
// a QCoreApplication could not show them.
QTEST_MAIN(TestJobs)
#include "tst_jobs.moc"
