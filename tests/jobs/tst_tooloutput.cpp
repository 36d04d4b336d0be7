// SPDX-License-Identifier: MIT
// The complaint a failed tool's output gives: recorded output of the real
// tools (tooloutput/record.sh), and lines made to show each rule.
#include "base/TextField.h"
#include "jobs/Complaint.h"

#include <QFile>
#include <QTest>

class tst_ToolOutput : public QObject
{
    Q_OBJECT
private slots:
    void recorded_data();
    void recorded();
    void first_data();
    void first();
    void gatheredTextKeepsItsStartAndEnd_data();
    void gatheredTextKeepsItsStartAndEnd();
};

void tst_ToolOutput::recorded_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("complaint");
    // ditto and untar escape names in their lines, and the complaint keeps
    // the escape: a name with a line break stays on its one line.
    QTest::newRow("ditto: a missing item") << "ditto-missing-item"
                                           << "ditto: missing: No such file or directory";
    QTest::newRow("ditto zip: a named pipe left out, its name escaped, among the listed items")
        << "ditto-pipe-left-out"
        << "ditto: tree/odd\\nname: skipped: not a regular file, folder or link";
    QTest::newRow("ditto tar: a named pipe left out, its name escaped, among the listed items")
        << "ditto-gzip-pipe-left-out"
        << "ditto: tree/odd\\nname: skipped: not a regular file, folder or link";
    QTest::newRow("untar: a damaged compressed archive")
        << "untar-cut-tgz"
        << "untar: cut.tgz: damaged or truncated compressed data: the decompressor exited with "
           "status 1";
    QTest::newRow("untar: names going up, the first of them")
        << "untar-names-going-up"
        << "untar: ../escape: Path contains '..'";
    QTest::newRow("untar -t: no archive at all") << "untar-list-not-an-archive"
                                                 << "untar: plain.txt: Unrecognized archive format";
    QTest::newRow("untar -t: a zip cut short") << "untar-list-cut-zip"
                                               << "untar: cut.zip: Unrecognized archive format";
    // unzip's message runs over several indented lines: all of it.
    QTest::newRow("unzip -l: no zip at all, the whole indented message")
        << "unzip-list-not-a-zip"
        << "End-of-central-directory signature not found. Either this file is not a zipfile, or "
           "it constitutes one disk of a multi-part archive. In the latter case the central "
           "directory and zipfile comment will be found on the last disk(s) of this archive.";
    QTest::newRow("unzip -l: a zip cut short")
        << "unzip-list-cut-zip"
        << "End-of-central-directory signature not found. Either this file is not a zipfile, or "
           "it constitutes one disk of a multi-part archive. In the latter case the central "
           "directory and zipfile comment will be found on the last disk(s) of this archive.";
    QTest::newRow("unzip: an error head with its continuation line, after the Archive line")
        << "unzip-folder-in-the-way"
        << "error: cannot delete old inner.txt Is a directory";
    // bsdtar's closing summary only points back at the real complaint.
    QTest::newRow("bsdtar: the complaint, not the summary after it")
        << "bsdtar-missing-item"
        << "bsdtar: missing: Cannot stat: No such file or directory";
    QTest::newRow("sh: a change of folder that failed") << "cd-missing"
                                                        << "sh: 1: cd: can't cd to missing";
    QTest::newRow("find: a missing item") << "find-missing"
                                          << "find: \u2018missing\u2019: No such file or directory";
    QTest::newRow("rm: a missing item")
        << "rm-missing"
        << "rm: cannot remove 'missing.d': No such file or directory";
    QTest::newRow("mkdir: the name is taken")
        << "mkdir-exists"
        << "mkdir: cannot create directory \u2018plain.txt\u2019: File exists";
    // Tools whose names the program never runs: their last line is told.
    QTest::newRow("zip: no head known, the last line")
        << "zip-missing-item"
        << "zip error: Nothing to do! (try: zip -r missing.zip . -i missing)";
    QTest::newRow("GNU tar and gzip: no head known, the last line")
        << "tar-cut-tgz"
        << "tar: Error is not recoverable: exiting now";
    QTest::newRow("gzip: no head known, the last line") << "gzip-not-gzip"
                                                        << "gzip: plain.txt: not in gzip format";
}

// Read both ways a job reads its tool's output: the lines noted while the
// output came in, and the whole text split into lines.
void tst_ToolOutput::recorded()
{
    QFETCH(QString, fixture);
    QFETCH(QString, complaint);
    QFile file(QStringLiteral(TAVREL_TOOL_OUTPUT "/%1.out").arg(fixture));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(!text.isEmpty());
    QCOMPARE(Complaint::first(text.split(QLatin1Char('\n'))), complaint);

    TextField field;
    Complaint::noteIn(field);
    // In pieces that split lines, as a session's reads do.
    for (qsizetype at = 0; at < text.size(); at += 7)
        field.Append(text.mid(at, 7));
    const QString fromNoted = field.notedLines().isEmpty()
                                  ? Complaint::first(field.Text().split(QLatin1Char('\n')))
                                  : Complaint::first(field.notedLines());
    QCOMPARE(fromNoted, complaint);
}

void tst_ToolOutput::first_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("only blank lines") << QStringList{"", "  ", ""} << QString();
    QTest::newRow("no complaint: the last line that says something")
        << QStringList{"first", "last words  ", "", " "} << "last words";
    QTest::newRow("a complaint glued to an unfinished progress line")
        << QStringList{"a r12bsdtar: Write error", "bsdtar: later"} << "bsdtar: Write error";
    QTest::newRow("untar glued to a listed name")
        << QStringList{"x dir/fileuntar: dir/b: Disk full"} << "untar: dir/b: Disk full";
    QTest::newRow("a tool's name inside another word is no head")
        << QStringList{"mysh: nothing", "xfind: nothing", "some.rm: nothing"} << "some.rm: nothing";
    QTest::newRow("summaries are passed over for the complaint after them")
        << QStringList{"bsdtar: Removing leading '/' from member names",
                       "bsdtar: Error exit delayed from previous errors.", "rm: gone: busy"}
        << "rm: gone: busy";
    QTest::newRow("only summaries: the last line")
        << QStringList{"bsdtar: Error exit delayed from previous errors."}
        << "bsdtar: Error exit delayed from previous errors.";
    QTest::newRow("continuation lines are joined, blanks folded")
        << QStringList{"unzip:  cannot find   it", "        in one", "\tor two", "next"}
        << "unzip: cannot find it in one or two";
    QTest::newRow("an indented progress line continues nothing")
        << QStringList{"caution: filename not matched", "  inflating: a", "  testing: b"}
        << "caution: filename not matched";
    QTest::newRow("an indented complaint starts a complaint of its own")
        << QStringList{"warning: one", "  error: two"} << "warning: one";
    QTest::newRow("unzip's heads allow a short phrase before the colon")
        << QStringList{"file #3:  bad zipfile offset (local header sig):  0"}
        << "file #3: bad zipfile offset (local header sig): 0";
    QTest::newRow("a head too far from its colon is none")
        << QStringList{"error " + QString(41, u'x') + ": far", "last"} << "last";
    QTest::newRow("write error anywhere in a line")
        << QStringList{"copy: write error on out"} << "write error on out";
    QTest::newRow("escaped names stay as the tool printed them")
        << QStringList{"ditto: a\\nb\\x01: skipped"} << "ditto: a\\nb\\x01: skipped";
}

void tst_ToolOutput::first()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, complaint);
    QCOMPARE(Complaint::first(lines), complaint);
}

void tst_ToolOutput::gatheredTextKeepsItsStartAndEnd_data()
{
    QTest::addColumn<qsizetype>("lineLength");
    QTest::addColumn<int>("lines");
    QTest::addColumn<qsizetype>("piece");
    const qsizetype tail = TextField::kTailCap;
    const qsizetype head = TextField::kHeadCap;
    QTest::newRow("short lines in short pieces stay whole") << qsizetype(40) << 100 << qsizetype(7);
    QTest::newRow("short lines past the cap in short pieces")
        << qsizetype(40) << 5000 << qsizetype(300);
    QTest::newRow("pieces a little smaller than the kept end")
        << qsizetype(200) << 2000 << tail - 1;
    QTest::newRow("pieces as large as the kept end") << qsizetype(200) << 2000 << tail;
    QTest::newRow("one piece larger than start and end together")
        << qsizetype(3000) << 100 << 2 * (head + tail);
    QTest::newRow("long lines in pieces of megabytes")
        << qsizetype(3000) << 2000 << qsizetype(1 << 20);
}

// However the output comes in, the field counts every line and keeps its
// first kHeadCap characters and its last kTailCap.
void tst_ToolOutput::gatheredTextKeepsItsStartAndEnd()
{
    QFETCH(qsizetype, lineLength);
    QFETCH(int, lines);
    QFETCH(qsizetype, piece);
    QString text;
    for (int i = 0; i < lines; ++i) {
        const QString number = QString::number(i) + QLatin1Char(' ');
        text +=
            number + QString(lineLength - number.size() - 1, QLatin1Char('x')) + QLatin1Char('\n');
    }
    TextField field;
    for (qsizetype at = 0; at < text.size(); at += piece)
        field.Append(text.mid(at, piece));
    QCOMPARE(field.LineCount(), lines);
    const QString rest = text.mid(TextField::kHeadCap);
    const QString expected = rest.isEmpty()
                                 ? text
                                 : text.left(TextField::kHeadCap) + QStringLiteral("\n\u2026\n") +
                                       rest.right(TextField::kTailCap);
    QCOMPARE(field.Text(), expected);
}

QTEST_GUILESS_MAIN(tst_ToolOutput)
#include "tst_tooloutput.moc"
