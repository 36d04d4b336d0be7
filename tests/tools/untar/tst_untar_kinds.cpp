// SPDX-License-Identifier: MIT
// untar on every other kind it reads, under the rules of the tar archives:
// the other compressions of a tar, 7z, zip, RAR, cpio and ISO 9660 images;
// and archives as the common tools make them.
#include "UntarCase.h"

class TestUntarKinds : public UntarTest
{
    Q_OBJECT

private slots:
    void initTestCase_data() { addDecompressorRows(); }
    void initTestCase() { prepareTools(); }
    void expands_data();
    void expands() { expandsRow(); }
    void readsWhatCommonToolsMake_data();
    void readsWhatCommonToolsMake();
};

void TestUntarKinds::expands_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("members");
    QTest::addColumn<Expects>("expects");
    QTest::addColumn<QByteArrayList>("printed");
    QTest::addColumn<int>("exitCode");

    const QByteArray skipped = ": skipped: not a regular file, folder or link";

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

// Archives as the common tools make them, from a folder "src" that the
// row's script makes beside the archive: the expansion must be that folder
// exactly (names as bytes, contents, link targets, kinds, times of files
// and links, which names share a file), unless the script makes no "src";
// the lines name exactly the entries left out, and the status says so.
// The script runs in an empty folder with sh, the archive's path as $1.
constexpr char kNames[] = "nfc=$(printf 'caf\\303\\251'); nfd=$(printf 'cafe\\314\\201');"
                          " ff=$(printf '\\377'); mkdir src\n";

void TestUntarKinds::readsWhatCommonToolsMake_data()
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

void TestUntarKinds::readsWhatCommonToolsMake()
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

QTEST_GUILESS_MAIN(TestUntarKinds)
#include "tst_untar_kinds.moc"
