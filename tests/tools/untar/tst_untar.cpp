// SPDX-License-Identifier: MIT
// untar on tar archives (plain, gzip, bzip2, compress, pax) that hold what a
// hostile or careless archive can hold; its arguments; a listing beside an
// expansion. UntarCase.h says how the archives are made and checked.
#include "UntarCase.h"

// Feeds archives made from short member scripts to untar and compares the resulting tree, the
// printed lines and the exit status with what each row expects. A table drives most of it: one row
// holds the archive's form, its members and the expected outcome, and the inherited expandsRow()
// does the work. Two further tests call untar directly, one with argument lists it must turn down,
// one with a pipe whose reader disappears. Qt Test calls initTestCase_data() and initTestCase()
// before the others, and its global rows repeat each later test with another value of "parallel".
class TestUntar : public UntarTest
{
    Q_OBJECT

private slots:
    void initTestCase_data() { addDecompressorRows(); }
    void initTestCase() { prepareTools(); }
    void expands_data();
    void expands() { expandsRow(); }
    void rejectsBadArguments_data();
    void rejectsBadArguments();
    void anExpansionOutlivesItsListing();
};

// The rows agree on the exit status: 0 when every entry was expanded, 3 when entries were only
// skipped for their kind, 1 when a name or link was refused or the archive could not be read to
// its end. Printed lines stand in archive order, "x NAME" for an entry that was made and "untar:
// NAME: ..." for one that was not.
void TestUntar::expands_data()
{
    // Each row fills these columns by position, and Qt Test stops on a value whose type differs
    // from its column's, so a change here has to be made in every row as well.
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("members");
    QTest::addColumn<Expects>("expects");
    QTest::addColumn<QByteArrayList>("printed");
    QTest::addColumn<int>("exitCode");

    const QByteArray skipped = ": skipped: not a regular file, folder or link";

    // Entries stand before, between and after the two devices, so the row also shows that a skip
    // does not end the run: "z" is still expanded, though the status is 3.
    QTest::newRow("device nodes are skipped and the rest is expanded")
        << QStringLiteral("tgz")
        << QStringLiteral("add('a', data=b'A')\n"
                          "add('null', 'char', major=1, minor=3)\n"
                          "add('sub/disk', 'block', major=7, minor=0)\n"
                          "add('z', data=b'Z')")
        << Expects{{"out/a", 'f', "A"},
                   {"out/null", '-'},
                   {"out/sub/disk", '-'},
                   {"out/z", 'f', "Z"}}
        << QByteArrayList{"x a", "untar: null" + skipped, "untar: sub/disk" + skipped, "x z"} << 3;

    QTest::newRow("a named pipe is skipped")
        << QStringLiteral("tar") << QStringLiteral("add('pipe', 'fifo')\nadd('a', data=b'A')")
        << Expects{{"out/pipe", '-'}, {"out/a", 'f', "A"}}
        << QByteArrayList{"untar: pipe" + skipped, "x a"} << 3;

    // Two reductions show here. The top octal digit goes, so 04755 becomes 0755 and 02711 becomes
    // 0711; then group and others lose write permission, so 03777 ends as 0755 and 07666 as 0644.
    QTest::newRow("set-user-ID, set-group-ID and sticky bits are dropped")
        << QStringLiteral("tbz2")
        << QStringLiteral("add('suid', data=b'S', mode=0o4755)\n"
                          "add('sgid', data=b'G', mode=0o2711)\n"
                          "add('shared', 'dir', mode=0o3777)\n"
                          "add('shared/f', data=b'F', mode=0o7666)")
        << Expects{{"out/suid", 'f', "S", 0755},
                   {"out/sgid", 'f', "G", 0711},
                   {"out/shared", 'd', {}, 0755},
                   {"out/shared/f", 'f', "F", 0644}}
        << QByteArrayList{"x suid", "x sgid", "x shared/", "x shared/f"} << 0;

    // A dot entry stands for the folder being expanded into, which untar did not make. Its mode 0
    // must not stop "a" from being written, nor may the later 07777 and time 0 reach that folder.
    // Both spellings, "./" and ".", are printed as "x ./".
    QTest::newRow("a dot entry with mode 000 leaves the folder as it was")
        << QStringLiteral("tgz")
        << QStringLiteral("add('./', 'dir', mode=0)\n"
                          "add('./a', data=b'A')\n"
                          "add('.', 'dir', mode=0o7777, mtime=0)")
        << Expects{{"out/a", 'f', "A", 0644}} << QByteArrayList{"x ./", "x ./a", "x ./"} << 0;

    // The owner's bits are added to the archived mode: 0 becomes 0700, and so does 0500. "late"
    // first comes into being for "late/x" and gets its own entry afterwards, so an entry for a
    // folder that already exists must still set its mode.
    QTest::newRow("folders with mode 000 stay usable by their owner")
        << QStringLiteral("tar")
        << QStringLiteral("add('locked', 'dir', mode=0)\n"
                          "add('locked/inner', data=b'I')\n"
                          "add('late/x', data=b'X')\n"
                          "add('late', 'dir', mode=0o500)")
        << Expects{{"out/locked", 'd', {}, 0700},
                   {"out/locked/inner", 'f', "I"},
                   {"out/late", 'd', {}, 0700},
                   {"out/late/x", 'f', "X"}}
        << QByteArrayList{"x locked/", "x locked/inner", "x late/x", "x late/"} << 0;

    // The second name starts harmlessly: "ok" goes down one level, the first ".." returns to the
    // output folder and the second leaves it. A check of the name's beginning alone would miss it.
    // A refusal does not end the run, so "after" is expanded, but the status is 1.
    QTest::newRow("names going up with .. are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add('../escape', data=b'E')\n"
                          "add('ok/../../escape2', data=b'E')\n"
                          "add('after', data=b'A')")
        << Expects{{"escape", '-'}, {"escape2", '-'}, {"out/after", 'f', "A"}}
        << QByteArrayList{"untar: ../escape: ", "untar: ok/../../escape2: ", "x after"} << 1;

    // In the script, "outside" is a variable with the path of a folder beside "out"; OUTSIDE
    // stands for that path in the expected line. The name is refused as a whole, not made relative
    // by dropping its leading slash.
    QTest::newRow("absolute names are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add(outside + '/planted', data=b'E')\nadd('after', data=b'A')")
        << Expects{{"outside/planted", '-'}, {"out/after", 'f', "A"}}
        << QByteArrayList{"untar: OUTSIDE/planted: ", "x after"} << 1;

    // The links themselves are legitimate entries and are made, whether relative or absolute; only
    // names that pass through them are refused. "abs/deeper/planted" covers the folders untar
    // makes on the way to a file, which must not appear behind the link either.
    QTest::newRow("nothing is written through a symbolic link")
        << QStringLiteral("tgz")
        << QStringLiteral("add('up', 'symlink', link='../outside')\n"
                          "add('up/planted', data=b'E')\n"
                          "add('abs', 'symlink', link=outside)\n"
                          "add('abs/planted', data=b'E')\n"
                          "add('abs/deeper/planted', data=b'E')")
        << Expects{{"out/up", 'l', "../outside"}, {"outside/planted", '-'}, {"outside/deeper", '-'}}
        << QByteArrayList{"x up", "untar: up/planted: ", "x abs",
                          "untar: abs/planted: ", "untar: abs/deeper/planted: "}
        << 1;

    // Opening "over" for writing in the usual way would follow the link and change the file it
    // points to. Kind 'f' with the new contents shows that the name itself was replaced.
    QTest::newRow("a file over a symbolic link replaces the link, not its target")
        << QStringLiteral("pax")
        << QStringLiteral("add('over', 'symlink', link=outside + '/target')\n"
                          "add('over', data=b'new')")
        << Expects{{"out/over", 'f', "new"}} << QByteArrayList{"x over", "x over"} << 0;

    // "s/target" contains no ".." and is not absolute, yet it leads out by way of the link made
    // just before. The target of a hard link therefore needs the same care as an entry's own name.
    QTest::newRow("hard links out of the folder are refused")
        << QStringLiteral("tgz")
        << QStringLiteral("add('up', 'hardlink', link='../outside/target')\n"
                          "add('abs', 'hardlink', link=outside + '/target')\n"
                          "add('s', 'symlink', link='../outside')\n"
                          "add('through', 'hardlink', link='s/target')")
        << Expects{{"out/up", '-'},
                   {"out/abs", '-'},
                   {"out/s", 'l', "../outside"},
                   {"out/through", '-'}}
        << QByteArrayList{"untar: up: ", "untar: abs: ", "x s", "untar: through: "} << 1;

    // "sub" has no entry of its own, so its folder has to be made for the link, as it would be for
    // a file.
    QTest::newRow("a hard link inside the folder is made")
        << QStringLiteral("tar")
        << QStringLiteral("add('a', data=b'A')\nadd('sub/b', 'hardlink', link='a')")
        << Expects{{"out/a", 'f', "A"}, {"out/sub/b", 'f', "A"}} << QByteArrayList{"x a", "x sub/b"}
        << 0;

    // Each entry takes one line of output, which a raw line break would split in two. The file
    // name holds the real character, the printed line a backslash and a letter.
    QTest::newRow("control characters are kept in names and escaped in lines")
        << QStringLiteral("tgz")
        << QStringLiteral("add('two\\nlines', data=b'2')\nadd('tab\\there', data=b'T')")
        << Expects{{"out/two\nlines", 'f', "2"}, {"out/tab\there", 'f', "T"}}
        << QByteArrayList{"x two\\nlines", "x tab\\there"} << 0;

    // After C++ and Python have each undone their escapes, the name holds one backslash. It is
    // printed doubled, so that a name with a real backslash cannot be mistaken for an escaped
    // control character. "C:" is likewise an ordinary part of the name and not a drive to be
    // removed.
    QTest::newRow("names starting with a backslash keep it")
        << QStringLiteral("tgz")
        << QStringLiteral("add('\\\\lead', data=b'L')\nadd('C:drive', data=b'D')")
        << Expects{{"out/\\lead", 'f', "L"}, {"out/lead", '-'}, {"out/C:drive", 'f', "D"}}
        << QByteArrayList{"x \\\\lead", "x C:drive"} << 0;

    QTest::newRow("a name that is not UTF-8 is kept byte for byte")
        << QStringLiteral("tgz") << QStringLiteral("add(b'caf\\xe9', data=b'C')")
        << Expects{{"out/caf\xe9", 'f', "C"}} << QByteArrayList{"x caf\xe9"} << 0;

    QTest::newRow("a name that is not UTF-8 in a pax archive is kept byte for byte")
        << QStringLiteral("pax") << QStringLiteral("add(b'caf\\xe9', data=b'C')")
        << Expects{{"out/caf\xe9", 'f', "C"}} << QByteArrayList{"x caf\xe9"} << 0;

    // The three special characters take two, three and four bytes in UTF-8.
    QTest::newRow("UTF-8 names in a pax archive are kept")
        << QStringLiteral("pax") << QStringLiteral("add('Übersicht ✓ 😀', data=b'U')")
        << Expects{{"out/Übersicht ✓ 😀", 'f', "U"}} << QByteArrayList{"x Übersicht ✓ 😀"} << 0;

    // Making the file and the link inside "old" changes that folder's time, although its entry
    // came first. Its 1000000000 survives only if folder times are set after their contents. The
    // link's mode is given as -1 because Linux gives a link's permissions no meaning.
    QTest::newRow("times are restored")
        << QStringLiteral("tgz")
        << QStringLiteral("add('old', 'dir', mode=0o755, mtime=1000000000)\n"
                          "add('old/file', data=b'O', mtime=1100000000)\n"
                          "add('old/link', 'symlink', link='file', mtime=1200000000)")
        << Expects{{"out/old", 'd', {}, 0755, 1000000000},
                   {"out/old/file", 'f', "O", 0644, 1100000000},
                   {"out/old/link", 'l', "file", -1, 1200000000}}
        << QByteArrayList{"x old/", "x old/file", "x old/link"} << 0;

    QTest::newRow("a large file in a compress archive")
        << QStringLiteral("tar.Z")
        << QStringLiteral("add('big', data=noise(1024 * 1024))\nadd('small', data=b'S')")
        << Expects{{"out/big", 'f'}, {"out/small", 'f', "S"}} << QByteArrayList{"x big", "x small"}
        << 0;

    // The damage is met inside the data of "big", so the message names that entry and not the
    // archive. What came before it stays, and nothing after it is made.
    QTest::newRow("a truncated archive stops with the reader's message")
        << QStringLiteral("tgz!")
        << QStringLiteral("add('first', data=b'F')\n"
                          "add('big', data=noise(512 * 1024))\n"
                          "add('after', data=b'A')")
        << Expects{{"out/first", 'f', "F"}, {"out/after", '-'}}
        << QByteArrayList{"x first", "untar: big: "} << 1;

    // Each of the following two fits one bzip2 block, which neither reader
    // gives out unless it is whole.
    QTest::newRow("a truncated bzip2 archive stops with the reader's message")
        << QStringLiteral("tbz2!")
        << QStringLiteral("add('first', data=b'F')\n"
                          "add('big', data=noise(512 * 1024))\n"
                          "add('after', data=b'A')")
        << Expects{{"out/after", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;

    // The tar data is whole, and the end of the archive is read; only what
    // closes the compressed data is missing or wrong, which decompressors
    // notice at their very end. libarchive hands a decompressor's output on
    // in 64 KiB pieces and drops the last one when the decompressor fails,
    // so "big" ends where a piece ends: every entry comes out before the
    // damage is found, whichever reader finds it.
    const QString aligned = QStringLiteral("add('a', data=b'A')\n"
                                           "add('big', data=noise(8 * 65536 - 3 * 512))");
    // The header and data of "a" and the header of "big" take three blocks of 512 bytes. With 8 *
    // 65536 - 1536 = 522752 bytes of its own, "big" ends at byte 524288, exactly eight pieces of
    // 64 KiB.
    QTest::newRow("a gzip archive missing its last bytes is not complete")
        << QStringLiteral("tgz!-4") << aligned << Expects{{"out/a", 'f', "A"}, {"out/big", 'f'}}
        << QByteArrayList{"x a", "x big", "untar: ARCHIVE: "} << 1;
    // The decompressor gives up at once, long before it was given the whole
    // archive.
    QTest::newRow("a gzip archive of an unknown compression method")
        << QStringLiteral("tgz!method") << QStringLiteral("add('big', data=noise(1024 * 1024))")
        << Expects{{"out/big", '-'}} << QByteArrayList{"untar: ARCHIVE: "} << 1;
    // The check value is read last; igzip holds back its last 2 MiB of data
    // until then, so the archive is longer than that.
    const QString longer = QStringLiteral("add('a', data=b'A')\n"
                                          "add('big', data=noise(64 * 65536 - 3 * 512))");
    // With 64 pieces the tar data up to the end of "big" is 4 MiB, twice what igzip holds back.
    // Both entries are therefore out before the wrong value is met, and the status must still be
    // 1.
    QTest::newRow("a gzip archive whose check value is wrong is not complete")
        << QStringLiteral("tgz!crc") << longer << Expects{{"out/a", 'f', "A"}, {"out/big", 'f'}}
        << QByteArrayList{"x a", "x big", "untar: ARCHIVE: "} << 1;

    QTest::newRow("something that is not an archive")
        << QStringLiteral("garbage") << QString() << Expects{}
        << QByteArrayList{"untar: ARCHIVE: Unrecognized archive format"} << 1;
}

// The rows cover missing parts, unknown or surplus words, and options that exclude each other: -t
// takes no -C, --names-from replaces -f and needs -t, and --names-to belongs to an expansion.
void TestUntar::rejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("no folder") << QStringList{"-f", "a.tar"};
    QTest::newRow("no archive") << QStringList{"-C", "out"};
    QTest::newRow("option without its value") << QStringList{"-C", "out", "-f"};
    QTest::newRow("unknown option") << QStringList{"-x", "-C", "out", "-f", "a.tar"};
    QTest::newRow("extra operand") << QStringList{"-C", "out", "-f", "a.tar", "b.tar"};
    QTest::newRow("listing into a folder") << QStringList{"-t", "-C", "out", "-f", "a.tar"};
    QTest::newRow("listing without an archive") << QStringList{"-t"};
    QTest::newRow("a listing from a pipe and an archive")
        << QStringList{"-t", "--names-from", "p", "-f", "a.tar"};
    QTest::newRow("a listing from a pipe without -t") << QStringList{"--names-from", "p"};
    QTest::newRow("a listing that writes names")
        << QStringList{"-t", "--names-to", "p", "-f", "a.tar"};
}

// Status 2 is used by no row of expands_data(), so a failed expansion cannot pass for rejected
// arguments.
void TestUntar::rejectsBadArguments()
{
    QFETCH_GLOBAL(bool, parallel);
    QFETCH(QStringList, args);
    const Result r = execute(untar(), args, m_decompressors.path(parallel));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("usage: untar -C DIR -f ARCHIVE"), r.err.constData());
}

// A listing that goes away (the job was cancelled while counting) takes
// nothing from the expansion it read from.
void TestUntar::anExpansionOutlivesItsListing()
{
    QFETCH_GLOBAL(bool, parallel);
    Scene scene;
    QVERIFY(scene.prepare());
    const QString problem =
        scene.build(QStringLiteral("tbz2"), QStringLiteral("for i in range(50):\n"
                                                           "    add('f%d' % i, data=noise(4096))"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTemporaryDir pipes;
    const QString pipe = pipes.filePath(QStringLiteral("names"));
    // The pipe has to exist before untar is started with its path.
    QCOMPARE(::mkfifo(bytes(pipe).constData(), 0600), 0);
    QProcess expanding;
    // The tool is started without waiting for its end, because the open below blocks until a
    // writer has opened the other end of the pipe.
    startTool(expanding, untar(),
              scene.expansion() + QStringList{QStringLiteral("--names-to"), pipe},
              {QString(), m_decompressors.path(parallel), {}});
    // The listing opens the pipe and is gone before it reads a name.
    const int fd = ::open(bytes(pipe).constData(), O_RDONLY | O_CLOEXEC);
    // Once this descriptor is closed the pipe has no reader left. Writing to it then raises
    // SIGPIPE, which by default ends the writing process, so the expansion has to withstand that
    // to reach status 0.
    QVERIFY(fd >= 0);
    ::close(fd);
    const Result r = finishTool(expanding);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // One line for each of the 50 files also means no further line complaining about the lost
    // listing.
    QCOMPARE(lines(r.err).size(), 50);
    for (int i = 0; i < 50; ++i)
        checkExpect(scene.root, {"out/f" + QByteArray::number(i), 'f'});
    checkInvariants(scene);
}

// QProcess gets the application object it works with, but no display is needed.
QTEST_GUILESS_MAIN(TestUntar)
#include "tst_untar.moc"
