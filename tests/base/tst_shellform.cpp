// SPDX-License-Identifier: MIT
#include "base/FileName.h"
#include "base/FolderItem.h"
#include "base/ShellForm.h"
#include "common/HostileNames.h"
#include "jobs/Commands.h"
#include "jobs/Format.h"
#include "lifecycle/Shell.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a line the way the sessions do: /bin/sh in "/", the line as bytes.
QByteArray sh(const QString& line, int* status = nullptr)
{
    QProcess p;
    // Starting in "/" means a line finds nothing by a bare relative name unless it first changes
    // folder, so the tests pass a full path or begin with cd.
    p.setWorkingDirectory(QStringLiteral("/"));
    // Error output lands in the returned bytes too, so a test that compares with the expected
    // output also fails when the shell or a tool complains.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With -s the shell reads its commands from standard input, so the line arrives as the exact
    // bytes written below and not as a converted argument.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-s")});
    p.write(FileName::encode(line) + '\n');
    // The end of input is what makes sh exit; left open, it would wait for another command until
    // the 60 seconds below ran out.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (status)
        *status = p.exitCode();
    return p.readAll();
}

// Lines typed into a session, once they have all ended.
QString typed(const QStringList& lines)
{
    // Each call gets a session of its own, so output from an earlier check cannot be counted in a
    // later one.
    Shell shell;
    shell.type(lines);
    QString out;
    QDeadlineTimer deadline(30000);
    // qWait keeps the event loop turning between looks at the count. After 30 seconds the loop
    // gives up and whatever has arrived is returned, leaving the caller's comparison to fail.
    while (shell.endedCount() < lines.size() && !deadline.hasExpired())
        QTest::qWait(10);
    return shell.ReadAll();
}

// Creates the file or empties an existing one, then writes the data. A failed check marks the
// running test as failed but returns only from this helper, so the caller still goes on to its
// next statement.
void makeFile(const QString& path, const QByteArray& data)
{
    // The path goes to open() as encoded bytes, which also reaches names that are not valid UTF-8.
    const int fd = ::open(FileName::encode(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, qPrintable(path));
    // A short write counts as a failure, since the byte count must equal the whole size.
    QCOMPARE(::write(fd, data.constData(), static_cast<size_t>(data.size())), ssize_t(data.size()));
    ::close(fd);
}

} // namespace

// Checks the shell text built for names and archive formats, partly by comparing strings and
// partly by running the lines for real. Qt Test calls each private slot as a test and feeds it the
// rows of the slot of the same name ending in _data. The temporary folder is shared by the whole
// run, while tests that need an empty one make their own.
class TestShellForm : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The folder name itself holds a space, a semicolon, a command substitution and quotes, so
        // the folder part of a path is put to the test as well as the item's name.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a folder; $(x) 'q'")));
    }

    // Qt Test calls this after each test function and each data row, so the first row to fail here
    // is the one whose name was run. Nothing here deletes the file, so the rows after it fail too.
    void cleanup() { QVERIFY2(!QFile::exists(QStringLiteral("/pwned")), "a name was run"); }

    // The table in toolbar order, each row with all that tells its format
    // apart.
    void formatTable()
    {
        const Formats::Table& all = Formats::all();
        // The exact size is settled first because the loop below uses the same index for the
        // expected rows.
        QCOMPARE(all.size(), std::size_t(4));
        // Seven fields joined by single spaces: name, extension, toolbar item, caption, picture,
        // archiver and tar filter. Zip has no tar filter, so its row ends in a space.
        const QStringList rows = {
            QStringLiteral("zip .zip zipToolbar Zip Zip zip-archiver "),
            QStringLiteral(
                "compress .tar.Z compressToolbar Compress compress tar-archiver compress"),
            QStringLiteral("bzip .tbz2 bzipToolbar Bzip2 Bzip tar-archiver bzip2"),
            QStringLiteral("gzip .tgz gzipToolbar Gzip Gzip tar-archiver gzip")};
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Format& f = all[i];
            const QString archiver = f.archiver == Format::Archiver::Zip
                                         ? QStringLiteral("zip-archiver")
                                         : QStringLiteral("tar-archiver");
            QCOMPARE(QStringList({f.name, f.extension, f.toolbarItem, f.caption, f.picture,
                                  archiver, f.tarFilter})
                         .join(QLatin1Char(' ')),
                     rows[qsizetype(i)]);
        }
        // Addresses are compared, not contents: each named accessor must return the very object in
        // the table, not an equal copy.
        QCOMPARE(&Formats::zip(), &all[0].get());
        QCOMPARE(&Formats::compress(), &all[1].get());
        QCOMPARE(&Formats::bzip(), &all[2].get());
        QCOMPARE(&Formats::gzip(), &all[3].get());
        // The command line's own, with no toolbar item or picture.
        const QStringList more = {QStringLiteral("zstd .tar.zst Zstandard tar-archiver zstd"),
                                  QStringLiteral("xz .tar.xz XZ tar-archiver xz")};
        const Formats::CommandLineTable& only = Formats::commandLineOnly();
        for (std::size_t i = 0; i < only.size(); ++i) {
            const Format& f = only[i];
            // These two fields are checked here because the joined rows below leave them out.
            QVERIFY(f.toolbarItem.isEmpty() && f.picture.isEmpty());
            QCOMPARE(
                QStringList({f.name, f.extension, f.caption,
                             f.archiver == Format::Archiver::Tar ? QStringLiteral("tar-archiver")
                                                                 : QStringLiteral("zip"),
                             f.tarFilter})
                    .join(QLatin1Char(' ')),
                more[qsizetype(i)]);
        }
        QCOMPARE(&Formats::zstd(), &only[0].get());
        QCOMPARE(&Formats::xz(), &only[1].get());
    }

    // A row is found by its format name, as --format gives it, in any
    // letter case, and by nothing else.
    void lookupByName_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("format");
        QTest::newRow("gzip by name") << "gzip"
                                      << "gzip";
        QTest::newRow("bzip by name in capitals") << "BZIP"
                                                  << "bzip";
        // The name is "bzip", so "Bzip2" differs by more than letter case and must not match.
        QTest::newRow("a caption is not a name") << "Bzip2"
                                                 << "";
        QTest::newRow("an extension is not a name") << ".zip"
                                                    << "";
        QTest::newRow("a toolbar item is not a name") << "compressToolbar"
                                                      << "";
        QTest::newRow("zstd, not on the toolbar, by name") << "zstd"
                                                           << "zstd";
        QTest::newRow("xz by name in capitals") << "XZ"
                                                << "xz";
        QTest::newRow("an empty name is no format") << ""
                                                    << "";
    }
    void lookupByName()
    {
        QFETCH(QString, key);
        QFETCH(QString, format);
        const Format* f = Formats::byName(key);
        // A null result becomes a null QString, which equals the empty string, so "" in the format
        // column means that nothing was found.
        QCOMPARE(f ? f->name : QString(), format);
    }

    // Each format's archiving lines, as the work-list window types them.
    void archivingLines_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("line");
        // Zip is the one row without -t and a filter name; the tar rows differ from each other
        // only in that filter and in the extension.
        QTest::newRow("zip keeps resource forks in ditto's zip form")
            << "zip"
            << "ditto -c -k -X --rsrc -V My\\ File My\\ File.zip";
        QTest::newRow("compress is a tar archive through compress")
            << "compress"
            << "ditto -c -t compress -X --rsrc -V My\\ File My\\ File.tar.Z";
        QTest::newRow("bzip is a tar archive through bzip2")
            << "bzip"
            << "ditto -c -t bzip2 -X --rsrc -V My\\ File My\\ File.tbz2";
        QTest::newRow("gzip is a tar archive through gzip")
            << "gzip"
            << "ditto -c -t gzip -X --rsrc -V My\\ File My\\ File.tgz";
        QTest::newRow("zstd is a tar archive through zstd")
            << "zstd"
            << "ditto -c -t zstd -X --rsrc -V My\\ File My\\ File.tar.zst";
        QTest::newRow("xz is a tar archive through xz")
            << "xz"
            << "ditto -c -t xz -X --rsrc -V My\\ File My\\ File.tar.xz";
    }
    void archivingLines()
    {
        QFETCH(QString, format);
        QFETCH(QString, line);
        const Format* f = Formats::byName(format);
        QVERIFY(f);
        QCOMPARE(
            Commands::archiving(*f, QStringLiteral("My\\ File"), QStringLiteral("/Users/dod/")),
            QStringList({QStringLiteral("cd /Users/dod/ || exit"), line}));
    }

    void recognition_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("base");
        QTest::newRow("a zip archive") << "photos.zip"
                                       << "zip"
                                       << "photos";
        // Letter case is ignored in the extension, but the base keeps the case it had.
        QTest::newRow("upper-case extension") << "Backup.ZIP"
                                              << "zip"
                                              << "Backup";
        QTest::newRow("tar.Z cuts six") << "data.tar.Z"
                                        << "compress"
                                        << "data";
        QTest::newRow("tgz cuts four") << "data.tgz"
                                       << "gzip"
                                       << "data";
        QTest::newRow("tbz2 cuts five") << "data.tbz2"
                                        << "bzip"
                                        << "data";
        QTest::newRow("tar.gz is compressed") << "report.tar.gz"
                                              << ""
                                              << "";
        QTest::newRow("zip inside the name") << "notes.zip.txt"
                                             << ""
                                             << "";
        QTest::newRow("tar.bz2 is compressed") << "x.tar.bz2"
                                               << ""
                                               << "";
        // byName finds zstd, yet ofArchive must not recognise its extension: being able to write a
        // format and recognising its archives are separate matters.
        QTest::newRow("tar.zst is compressed, though Tavrel writes it") << "x.tar.zst"
                                                                        << ""
                                                                        << "";
        QTest::newRow("tar.xz is compressed, though Tavrel writes it") << "x.tar.xz"
                                                                       << ""
                                                                       << "";
        QTest::newRow("bare .Z is compressed") << "x.Z"
                                               << ""
                                               << "";
        // Three characters against the four of ".zip": the match must include the dot.
        QTest::newRow("shorter than the suffix") << "zip"
                                                 << ""
                                                 << "";
        // Cutting four characters from ".tgz" leaves nothing, so an empty base alone does not show
        // that a name went unrecognised.
        QTest::newRow("only the extension") << ".tgz"
                                            << "gzip"
                                            << "";
    }
    void recognition()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QString, base);
        const Format* f = Formats::ofArchive(name);
        QCOMPARE(f ? f->name : QString(), format);
        // The names in this table need no escaping, so the base can be compared as plain text.
        QCOMPARE(Commands::of(FolderItem(QStringLiteral("/some/") + name)).plainBase, base);
    }

    void examplePath()
    {
        const auto n = Commands::of(FolderItem(QStringLiteral("/Users/dod/Desktop/Q3 Report")));
        QCOMPARE(n.name, QStringLiteral("Q3\\ Report"));
        QCOMPARE(n.folder, QStringLiteral("/Users/dod/Desktop/"));
        QCOMPARE(n.path, QStringLiteral("/Users/dod/Desktop/Q3\\ Report"));
        // An item directly under the root gets "/" as its folder, not an empty string, so a cd to
        // it still works.
        QCOMPARE(Commands::of(FolderItem(QStringLiteral("/etc"))).folder, QStringLiteral("/"));
        QCOMPARE(Commands::zipCompress(Commands::kZipCreate, QStringLiteral("My\\ File"),
                                       QStringLiteral(".zip"), QStringLiteral("/Users/dod/")),
                 QStringList({QStringLiteral("cd /Users/dod/ || exit"),
                              QStringLiteral("ditto -c -k -X --rsrc -V My\\ File My\\ File.zip")}));
    }

    // Each name reaches a program as itself, in one word, and the folder cut
    // off the shell path is the item's own folder.
    void namesArriveAsThemselves_data() { hostileNames(); }
    void namesArriveAsThemselves()
    {
        QFETCH(QString, name);
        const QString parent = m_dir.filePath(QStringLiteral("a folder; $(x) 'q'"));
        const FolderItem item(parent + QLatin1Char('/') + name);
        makeFile(item.AbsolutePath(), "x");
        const auto n = Commands::of(item);

        QCOMPARE(
            QString::fromUtf8(sh(QStringLiteral("cd ") + n.folder + QStringLiteral(" && pwd"))),
            parent + QLatin1Char('\n'));
        // printf repeats its format for each argument, so a name split into two words would print
        // two NULs. A NUL cannot occur in a file name, which makes it a sure separator even for
        // names with spaces or newlines.
        const QByteArray words = sh(QStringLiteral("printf '%s\\0' ") + n.name);
        const QByteArray word = words.chopped(1);
        // The shell form may put "./" in front, which keeps a leading dash from being taken for an
        // option. A file name holds no slash, so "./" at the start can only be that prefix: "./-x"
        // is compared as "-x".
        QCOMPARE(word.startsWith("./") ? word.mid(2) : word, FileName::encode(name));
        QCOMPARE(words.count('\0'), 1);
        // The whole path as one operand of a real tool that would take "-..." for an option.
        QCOMPARE(QString::fromUtf8(sh(QStringLiteral("cat ") + n.path)), QStringLiteral("x"));
        // Removing the file by its bytes leaves the shared folder empty for the next row.
        QCOMPARE(::unlink(FileName::encode(item.AbsolutePath()).constData()), 0);
    }

    // The existence check, typed into a session, sees the archive beside the
    // item and nothing else; unzip takes no part of the name for a pattern.
    void existenceCheckSeesOnlyTheItsOwnArchive_data() { hostileNames(); }
    void existenceCheckSeesOnlyTheItsOwnArchive()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const FolderItem item(dir.path() + QLatin1Char('/') + name);
        const auto n = Commands::of(item);
        // A decoy that a pattern reading of the name would match.
        makeFile(dir.filePath(QStringLiteral("decoy")), "d");
        // The commands print nothing when they succeed, so an empty result shows that the whole
        // chain ran. As an example of a decoy, star*.zip read as a pattern would match starX.zip.
        QCOMPARE(sh(QStringLiteral("cd ") + dir.path() +
                    QStringLiteral(" && zip -q decoy.zip decoy && cp decoy.zip 'starX.zip' && cp "
                                   "decoy.zip 'x y.zip' && cp decoy.zip 'what!.zip'")),
                 QByteArray());
        if (!decoyOf(name).isEmpty())
            QCOMPARE(sh(QStringLiteral("cp ") + dir.path() + QStringLiteral("/decoy.zip ") +
                        ShellForm::path(dir.path() + QLatin1Char('/') + decoyOf(name) + ".zip")),
                     QByteArray());
        // The folder goes in as shell text, the name as the item gives it.
        const QStringList check =
            Commands::existenceCheck(n.folder, item.Name(), QStringLiteral(".zip"), true);
        // This must come before the item's archive is made: with only decoys in the folder, more
        // than five lines would mean that one of them had been listed.
        QVERIFY(typed(check).count(QLatin1Char('\n')) <= 5);
        QFile decoy(dir.filePath(QStringLiteral("decoy.zip")));
        QVERIFY(decoy.open(QIODevice::ReadOnly));
        // A copy of the decoy archive serves as the item's own, so the only change between the two
        // checks is that a valid zip now stands at the right name.
        makeFile(item.AbsolutePath() + ".zip", decoy.readAll());
        QVERIFY(typed(check).count(QLatin1Char('\n')) > 5);
        // QTemporaryDir cannot reach names that are not UTF-8.
        QVERIFY(FolderItem(dir.path()).RemoveTree());
    }

    // Whatever stands at the archive's name that is not a regular file (a
    // named pipe, which unzip would wait on for ever, a folder), the check
    // ends at once and lists nothing: the job finds it on the disk.
    void existenceCheckOpensOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a named pipe") << "fifo";
        QTest::newRow("a folder") << "folder";
    }
    void existenceCheckOpensOnlyRegularFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QByteArray archive = FileName::encode(dir.filePath(QStringLiteral("item.zip")));
        QCOMPARE(kind == QLatin1String("fifo") ? ::mkfifo(archive.constData(), 0600)
                                               : ::mkdir(archive.constData(), 0700),
                 0);
        // The item itself is never created; only what stands at its archive's name matters to the
        // check.
        const FolderItem item(dir.filePath(QStringLiteral("item")));
        Shell shell;
        shell.type(Commands::existenceCheck(Commands::of(item).folder, item.Name(),
                                            QStringLiteral(".zip"), true));
        // Both lines of the check must have ended before the output is read, or an empty result
        // would prove nothing. A check that hung on the pipe would fail here after 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(shell.endedCount(), 2, 20000);
        QCOMPARE(shell.ReadAll(), QString());
    }
};

// The guiless main sets up a core application without a display, which still provides the event
// loop that the waits above rely on.
QTEST_GUILESS_MAIN(TestShellForm)
#include "tst_shellform.moc"
