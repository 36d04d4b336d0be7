// SPDX-License-Identifier: MIT
// tavrel --expand, end to end: the program runs for real (this binary
// started as the program) with --quit-when-done on real archives, and a user
// presses "Ok" on its alerts, whose texts come back here. Every item is an
// archive whatever its name, told from its data, and expands beside itself
// into the folder its name gives.
#include "app/CommandLine.h"
#include "base/FileName.h"
#include "common/AsProgram.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"
#include "jobs/Format.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr char kAlertMark[] = "alert ";

// The program's side: a user who reads every job alert and presses "Ok".
// Each alert is written to standard output as "alert NAME: TEXT", its line
// breaks as "\n", once.
void readAndPressOk()
{
    qAddPreRoutine([] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                const QString name = w->objectName();
                if (!w->isVisible() || w->property("read").toBool() ||
                    (name != QLatin1String("Window1") && name != QLatin1String("Window2") &&
                     name != QLatin1String("jobAlert")))
                    continue;
                QString text;
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    text = box->text();
                else if (auto* label = w->findChild<QLabel*>(QStringLiteral("StaticText1")))
                    text = label->text();
                w->setProperty("read", true);
                const QByteArray line =
                    kAlertMark + name.toUtf8() + ": " + text.toUtf8().replace('\n', "\\n") + '\n';
                std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                std::fflush(stdout);
                if (QPushButton* ok = w->findChild<QPushButton*>())
                    ok->click();
            }
        });
        timer->start(50);
    });
}

// The arguments reach the program as bytes, also those that are not UTF-8:
// the shell's printf makes them from octal escapes.
QString shellWord(const QByteArray& bytes)
{
    QString escaped;
    for (const char c : bytes)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return QStringLiteral("\"$(printf '%1')\"").arg(escaped);
}

struct Run
{
    int status = -1;
    QStringList alerts; // "NAME: TEXT"
};

// The program, in `dir`, with --quit-when-done and `arguments`.
Run runProgram(const QString& dir, const QList<QByteArray>& arguments)
{
    QString line =
        QStringLiteral("exec \"$0\" %1 --quit-when-done").arg(QString::fromLatin1(kAsProgram));
    for (const QByteArray& a : arguments)
        line += QLatin1Char(' ') + shellWord(a);
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), line, QCoreApplication::applicationFilePath()});
    Run run;
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.status = p.exitCode();
    for (const QByteArray& l : p.readAllStandardOutput().split('\n')) {
        if (l.startsWith(kAlertMark))
            run.alerts << QString::fromUtf8(l.mid(qsizetype(sizeof kAlertMark) - 1))
                              .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    }
    return run;
}

// bsdtar's options for an archive of each suffix the program knows.
const QHash<QString, QStringList>& makers()
{
    static const QHash<QString, QStringList> table = {
        {".tar", {}},
        {".gtar", {}},
        {".tar.gz", {"-z"}},
        {".tgz", {"-z"}},
        {".tar.z", {"-Z"}},
        {".taz", {"-Z"}},
        {".tar.bz2", {"-j"}},
        {".tar.bz", {"-j"}},
        {".tbz2", {"-j"}},
        {".tbz", {"-j"}},
        {".tb2", {"-j"}},
        {".tar.xz", {"-J"}},
        {".txz", {"-J"}},
        {".tar.lzma", {"--lzma"}},
        {".tlz", {"--lzma"}},
        {".tar.lz", {"--lzip"}},
        {".tar.zst", {"--zstd"}},
        {".tzst", {"--zstd"}},
        {".tar.lz4", {"--lz4"}},
        {".zip", {"--format", "zip"}},
        {".zipx", {"--format", "zip"}},
        {".jar", {"--format", "zip"}},
        {".7z", {"--format", "7zip"}},
        {".cpio", {"--format", "newc"}},
        {".iso", {"--format", "iso9660"}},
        // No free tool writes RAR: the kept fixture (tests/tools/untar/fixtures).
        {".rar", {"fixture"}},
    };
    return table;
}

const QString kRarItem = QStringLiteral("My \"Photos\" it's $(x); [1]");

// Makes `name` (bytes) in `dir` as `maker` says: bsdtar's options for an
// archive of the folder "docs", "fixture" for the kept RAR archive, "text"
// for a file that is no archive, "fifo" for a named pipe, "folder" for a
// folder holding a file.
void make(const QString& dir, const QByteArray& name, const QStringList& maker)
{
    const QByteArray path = FileName::encode(dir) + '/' + name;
    const QString plain = dir + QStringLiteral("/.making");
    if (maker == QStringList{"text"}) {
        writeTestFile(FileName::decode(path), "these are notes, not an archive\n");
    } else if (maker == QStringList{"fifo"}) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (maker == QStringList{"folder"}) {
        writeTestFile(FileName::decode(path + "/keep"), "keep");
    } else if (maker == QStringList{"fixture"}) {
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_ARCHIVE_FIXTURES "/tree.rar"), plain));
        QCOMPARE(::rename(FileName::encode(plain).constData(), path.constData()), 0);
    } else {
        QCOMPARE(QProcess::execute(QStringLiteral("bsdtar"),
                                   QStringList{"-c", "-f", plain} + maker +
                                       QStringList{"-C", dir + QStringLiteral("/src"), "docs"}),
                 0);
        QCOMPARE(::rename(FileName::encode(plain).constData(), path.constData()), 0);
    }
}

// The folder every bsdtar archive holds, beside the items in "src".
void makeSource(const QString& dir)
{
    writeTestFile(dir + QStringLiteral("/src/docs/hello.txt"), "hello\n");
    writeTestFile(dir + QStringLiteral("/src/docs/sub/x.bin"), workData(10000));
}

} // namespace

class TestExpand : public QObject
{
    Q_OBJECT
private slots:
    // Every suffix of the table, in lower and upper case (both items in one
    // run): each archive expands into the folder named without its whole
    // suffix, and nothing else is made.
    void everySuffixInEitherCase_data()
    {
        QTest::addColumn<QString>("suffix");
        for (const QString& suffix : Formats::archiveSuffixes())
            QTest::newRow(qPrintable(suffix)) << suffix;
    }
    void everySuffixInEitherCase()
    {
        QFETCH(QString, suffix);
        const QStringList maker = makers().value(suffix.toLower(), {"none"});
        QVERIFY2(maker != QStringList{"none"}, "no way to make such an archive in makers()");
        QTemporaryDir dir;
        makeSource(dir.path());
        const QList<QByteArray> names{"pkg-1.0" + suffix.toLower().toUtf8(),
                                      "PKG-1.0" + suffix.toUpper().toUtf8()};
        for (const QByteArray& name : names)
            make(dir.path(), name, maker);
        if (QTest::currentTestFailed())
            return;
        const QStringList source = tree(dir.filePath(QStringLiteral("src")));
        const QStringList before = tree(dir.path());

        const Run run = runProgram(dir.path(), QList<QByteArray>{"--expand"} + names);
        QVERIFY2(run.alerts.isEmpty(), qPrintable(run.alerts.join('\n')));
        QCOMPARE(run.status, CommandLine::kMade);
        for (const QString& folder : {QStringLiteral("pkg-1.0"), QStringLiteral("PKG-1.0")}) {
            const QStringList made = tree(dir.filePath(folder));
            if (maker == QStringList{"fixture"})
                QVERIFY2(made.contains(kRarItem + QStringLiteral("/a file.txt: ") +
                                       QString::number(qHash(QByteArray(5000, 'a'))) +
                                       QStringLiteral(" x")),
                         qPrintable(made.join('\n')));
            else
                QCOMPARE(made.filter(QRegularExpression(QStringLiteral("^docs(/|:)"))), source);
        }
        // The archives stay as they were; nothing else is made.
        QStringList after = tree(dir.path());
        after = after.filter(QRegularExpression(QStringLiteral("^(?!(pkg|PKG)-1\\.0(/|:))")));
        QCOMPARE(after, before);
    }

    // Names the table does not end, names with dots and blanks, names as
    // bytes; an archive of one kind named as another; and the refusals and
    // failures, each with its alert and exit status, leaving nothing made.
    void namesRefusalsAndFailures_data()
    {
        QTest::addColumn<QList<QByteArray>>("items");
        QTest::addColumn<QStringList>("maker");       // how each item is made
        QTest::addColumn<QList<QByteArray>>("extra"); // made too, not given
        QTest::addColumn<QList<QByteArray>>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("made"); // folders holding docs afterwards
        QTest::addColumn<QString>("alert");          // "NAME: its text", a pattern
        const QList<QByteArray> none;
        QTest::newRow("a compound suffix, dots and blanks in the name")
            << QList<QByteArray>{"my pkg.v2.tar.gz"} << QStringList{"-z"} << none << none
            << CommandLine::kMade << QList<QByteArray>{"my pkg.v2"} << QString();
        // bzip2 data, whatever the name: its listing is read from the
        // expansion's own reading.
        QTest::newRow("a name without an archive suffix")
            << QList<QByteArray>{"backup.bin"} << QStringList{"-j"} << none << none
            << CommandLine::kMade << QList<QByteArray>{"backup.bin.expanded"} << QString();
        QTest::newRow("a name that is nothing but a suffix")
            << QList<QByteArray>{".tar.gz"} << QStringList{"-z"} << none << none
            << CommandLine::kMade << QList<QByteArray>{".tar.gz.expanded"} << QString();
        QTest::newRow("a tar.xz named like a zip")
            << QList<QByteArray>{"photos.zip"} << QStringList{"-J"} << none << none
            << CommandLine::kMade << QList<QByteArray>{"photos"} << QString();
        QTest::newRow("a decomposed name")
            << QList<QByteArray>{"e\xcc\x81t\xc3\xa9 caf\xcc\xa7.tar.xz"} << QStringList{"-J"}
            << none << none << CommandLine::kMade
            << QList<QByteArray>{"e\xcc\x81t\xc3\xa9 caf\xcc\xa7"} << QString();
        QTest::newRow("a name that is not UTF-8")
            << QList<QByteArray>{"caf\xe9 \x01.ZIP"} << QStringList{"--format", "zip"} << none
            << none << CommandLine::kMade << QList<QByteArray>{"caf\xe9 \x01"} << QString();
        QTest::newRow("a file that is no archive")
            << QList<QByteArray>{"notes.tar.gz"} << QStringList{"text"} << none << none
            << CommandLine::kFailed << none
            << QStringLiteral("^jobAlert: Could not expand \u201Cnotes.tar.gz\u201D:\n"
                              "untar: /.*/notes.tar.gz: Unrecognized archive format$");
        QTest::newRow("a named pipe")
            << QList<QByteArray>{"pipe.7z"} << QStringList{"fifo"} << none << none
            << CommandLine::kFailed << none
            << QStringLiteral("^jobAlert: Could not expand "
                              "\u201Cpipe.7z\u201D:\nIt is not a file\\.$");
        QTest::newRow("the folder to expand into exists already")
            << QList<QByteArray>{"data.tar.gz"} << QStringList{"-z"} << QList<QByteArray>{"data"}
            << none << CommandLine::kExists << none
            << QStringLiteral("^Window2:  File or folder already exists !!$");
        QTest::newRow("--format does not go with --expand")
            << QList<QByteArray>{"data.tar.gz"} << QStringList{"-z"} << none
            << QList<QByteArray>{"--format", "zip"} << CommandLine::kUsageError << none
            << QString();
    }
    void namesRefusalsAndFailures()
    {
        QFETCH(QList<QByteArray>, items);
        QFETCH(QStringList, maker);
        QFETCH(QList<QByteArray>, extra);
        QFETCH(QList<QByteArray>, options);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, made);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        // Names that are not UTF-8 are reached by their bytes alone.
        const RemovedAtEnd removal(FileName::encode(dir.path()));
        makeSource(dir.path());
        for (const QByteArray& item : items)
            make(dir.path(), item, maker);
        for (const QByteArray& folder : extra)
            make(dir.path(), folder, {"folder"});
        if (QTest::currentTestFailed())
            return;
        const QStringList source = tree(dir.filePath(QStringLiteral("src")));
        const QStringList before = tree(dir.path());

        const Run run = runProgram(dir.path(), options + QList<QByteArray>{"--expand"} + items);
        QCOMPARE(run.status, status);
        if (alert.isEmpty()) {
            QVERIFY2(run.alerts.isEmpty(), qPrintable(run.alerts.join('\n')));
        } else {
            QCOMPARE(run.alerts.size(), 1);
            QVERIFY2(QRegularExpression(alert).match(run.alerts[0]).hasMatch(),
                     qPrintable(run.alerts[0]));
        }
        QStringList after = tree(dir.path());
        for (const QByteArray& folder : made) {
            const QString name = FileName::decode(folder);
            QStringList inside;
            for (const QString& entry : std::as_const(after)) {
                if (entry.startsWith(name + QLatin1Char('/')))
                    inside << entry.mid(name.size() + 1);
            }
            QCOMPARE(inside, source);
            after.removeIf([&name](const QString& entry) {
                return entry.startsWith(name + QLatin1Char('/')) ||
                       entry == name + QStringLiteral(": folder");
            });
        }
        // Nothing else: no folder left by a failure, the items untouched.
        QCOMPARE(after, before);
    }
};

int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, readAndPressOk))
        return *status;
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    TestExpand test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_expand.moc"
