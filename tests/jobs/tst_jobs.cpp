// SPDX-License-Identifier: MIT
#include "base/FileName.h"
#include "base/FolderItem.h"
#include "base/Paths.h"
#include "common/HostileNames.h"
#include "common/JobsDone.h"
#include "common/Tree.h"
#include "jobs/Alert.h"
#include "jobs/Commands.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"
#include "jobs/PasswordDialog.h"
#include "jobs/ToolRun.h"
#include "jobs/newProgress.h"
#include "jobs/outWindow.h"
#include "lifecycle/MadeItem.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The toolbar as a compression job reads it: only the chosen item disabled.
struct Selection : FormatToolbar
{
    QString selected;
    bool formatItemChosen(const QString& item) const override { return item == selected; }
};

QString toolbarItemOf(const QString& format)
{
    return format + QStringLiteral("Toolbar");
}

// Files and trees are handled as bytes: the names below include some that
// are not UTF-8, which Qt's own file classes cannot reach.
QByteArray bytes(const QString& path)
{
    return FileName::encode(path);
}

void makeFolder(const QString& path);

void makeFolder(const QString& path)
{
    const QByteArray p = bytes(path);
    QVERIFY2(::mkdir(p.constData(), 0755) == 0 || errno == EEXIST, p.constData());
}

bool exists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(bytes(path).constData(), &st) == 0;
}

QList<newProgress*> progressWindows()
{
    QList<newProgress*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<newProgress*>(w); p && p->isVisible())
            out << p;
    }
    return out;
}

QWidget* shownAlert(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == name)
            return w;
    }
    return nullptr;
}

// Runs the jobs to their disposal, noting every caption their progress
// windows show and pressing "Ok" on alerts (their texts are noted too).
struct Watch
{
    QStringList captions;
    QStringList alerts;
    QStringList rich;      // texts of the job's windows that were shown as markup
    QStringList offCentre; // alerts that did not stand in the middle of the screen
    std::function<void(newProgress*)> onProgress;
    // Typed into the password dialogs, one for each, Enter to accept; a
    // dialog shown when none is left is cancelled. Their texts are noted.
    QStringList passwords;
    QStringList asked;
    bool unmasked = false; // a password field showed what was typed

    bool run(int ms = 120000)
    {
        QDeadlineTimer deadline(ms);
        while (Job::liveJobs() > 0 && !deadline.hasExpired()) {
            for (newProgress* p : progressWindows()) {
                const QString c = p->StaticText1->text();
                if (p->StaticText1->textFormat() != Qt::PlainText)
                    rich << c;
                if (captions.isEmpty() || captions.last() != c)
                    captions << c;
                if (onProgress)
                    onProgress(p);
            }
            for (const char* name : {"Window1", "Window2", "jobAlert"}) {
                if (QWidget* a = shownAlert(QLatin1String(name))) {
                    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
                    const QRect placed = a->geometry();
                    if ((placed.center() - screen.center()).manhattanLength() > 1)
                        offCentre << QStringLiteral("%1 at %2,%3 %4x%5")
                                         .arg(a->objectName())
                                         .arg(placed.x())
                                         .arg(placed.y())
                                         .arg(placed.width())
                                         .arg(placed.height());
                    for (const QLabel* l : a->findChildren<QLabel*>())
                        if (l->textFormat() != Qt::PlainText && Qt::mightBeRichText(l->text()))
                            rich << l->text();
                    if (auto* box = qobject_cast<QMessageBox*>(a))
                        alerts << box->text();
                    else
                        alerts << a->findChild<QLabel*>(QStringLiteral("StaticText1"))->text();
                    QTest::mouseClick(a->findChildren<QPushButton*>().first(), Qt::LeftButton);
                }
            }
            if (auto* ask =
                    qobject_cast<PasswordDialog*>(shownAlert(QStringLiteral("passwordAlert")))) {
                asked << ask->text->text();
                if (ask->text->textFormat() != Qt::PlainText)
                    rich << ask->text->text();
                unmasked = unmasked || ask->field->echoMode() != QLineEdit::Password;
                if (passwords.isEmpty()) {
                    QTest::mouseClick(ask->findChild<QPushButton*>(QStringLiteral("cancel")),
                                      Qt::LeftButton);
                } else {
                    QTest::keyClicks(ask->field, passwords.takeFirst());
                    QTest::keyClick(ask->field, Qt::Key_Return);
                }
            }
            QTest::qWait(10);
        }
        QTest::qWait(100);
        return Job::liveJobs() == 0;
    }
};

void compress(const QString& path, const QString& format)
{
    Selection toolbar;
    toolbar.selected = toolbarItemOf(format);
    const FolderItem item(path);
    (new Compression)->Compress(item.ShellPath(), item, toolbar.selectedFormat());
}

void expand(const QString& path)
{
    const FolderItem item(path);
    (new Decompression)->Decompress(item.ShellPath(), item);
}

// Whether the process `pid` was started by this one, directly or not.
bool startedByUs(qint64 pid)
{
    const qint64 us = QCoreApplication::applicationPid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) state ppid ...": the name may hold anything.
        const QByteArray text = stat.read(4096);
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        pid = fields.size() > 1 ? fields[1].toLongLong() : 0;
        if (pid == us)
            return true;
    }
    return false;
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// A zip of 100,000 empty files in big/: long enough to expand that a cancel
// meets it at work.
bool makeZipOfManyEntries(const QString& path)
{
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral("-c"),
                              QStringLiteral("import sys, zipfile\n"
                                             "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                             "for i in range(100000):\n"
                                             "    z.writestr('big/e%06d' % i, b'')\n"
                                             "z.close()\n"),
                              path}) == 0;
}

const QString kName = QStringLiteral("My \"Photos\" it's $(x); [1]");
const QString kMarkupName = QStringLiteral("<b>BOLD <font color=red size=6>Expanded OK <a "
                                           "href=\"https:&#47;&#47;evil.example\">click here.tgz");

// The archives kept beside this file (see fixtures/README), copied to `to`
// so that expanding them never writes into the source tree. A missing one
// fails the case: none is ever skipped.
void copyFixture(const QString& name, const QString& to)
{
    const QString from = QStringLiteral(TAVREL_JOB_FIXTURES "/") + name;
    QVERIFY2(QFile::exists(from), qPrintable(from));
    QVERIFY2(QFile::copy(from, to), qPrintable(to));
}

// A tool run that plays the output a real tool printed (kept under
// fixtures/), a line every few milliseconds, and then ends with `status`;
// with `endless`, it prints its lines and waits to be stopped. What it was
// asked to type is kept.
class RecordedRun : public ToolRun
{
public:
    RecordedRun(QObject* parent, const QStringList& output, int status, bool endless)
        : ToolRun(parent), m_lines(output), m_status(status), m_endless(endless)
    {
        m_feed.setInterval(5);
        connect(&m_feed, &QTimer::timeout, this, &RecordedRun::feedOne);
    }
    QStringList typed;

protected:
    void typeLines(const QStringList& lines) override
    {
        typed += lines;
        m_next = 0;
        m_feed.start();
    }
    // Each run counts its lines from none.
    int linesEnded() const override { return 0; }
    void stop() override
    {
        m_feed.stop();
        // As a stopped tool: SIGTERM's status, from the event loop.
        QTimer::singleShot(0, this, [this] { lineEnded(2, 128 + SIGTERM, true); });
    }
    QString takeOutput() override { return std::exchange(m_ready, QString()); }

private:
    void feedOne()
    {
        if (m_next < m_lines.size()) {
            m_ready += m_lines[m_next++] + QLatin1Char('\n');
            return;
        }
        if (m_endless)
            return;
        m_feed.stop();
        lineEnded(2, m_status, true);
    }
    QStringList m_lines;
    int m_status;
    bool m_endless;
    qsizetype m_next = 0;
    QString m_ready;
    QTimer m_feed;
};

QStringList recorded(const QString& name)
{
    QFile f(QStringLiteral(TAVREL_JOB_FIXTURES "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("missing fixture ") + name};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The jobs here wait the tests' short tick (kTestTick), but for the cases
// named here, which keep the program's own one-second tick so that its
// pacing is run end to end too.
const QSet<QString> kOnTheRealTick = {QStringLiteral("roundTrip:gzip"),
                                      QStringLiteral("roundTrip:a tbz2 made by bsdtar"),
                                      QStringLiteral("cancelLeavesNothingBehind:zip archiving")};

// Jobs set up in its scope take a shorter tick still and play `output` through a
// RecordedRun; the last one made is kept.
struct Recorded
{
    RecordedRun* last = nullptr;
    Recorded(const QStringList& output, int status, bool endless = false)
    {
        Job::setTickForTesting(std::chrono::milliseconds(20));
        Job::setToolRunForTesting([this, output, status, endless](QObject* parent) {
            last = new RecordedRun(parent, output, status, endless);
            return last;
        });
    }
    ~Recorded()
    {
        Job::setTickForTesting(kTestTick);
        Job::setToolRunForTesting({});
    }
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;
};

// What a job tells while it runs, heard from its own signals.
struct Heard
{
    QStringList captions;
    std::optional<Job::Outcome> outcome;
    QSignalSpy ended;
    explicit Heard(Job* job) : ended(job, &Job::ended)
    {
        QObject::connect(job, &Job::captionChanged, job, [this](const QString& c) {
            if (captions.isEmpty() || captions.last() != c)
                captions << c;
        });
        QObject::connect(job, &Job::ended, job, [this](Job::Outcome o) { outcome = o; });
    }
};

// What a job's hidden work list held as the job ended.
struct WorkList
{
    explicit WorkList(Job* job) : window(job->workList())
    {
        QObject::connect(job, &Job::ended, job, [this] {
            if (!window)
                return;
            hidden = window->isHidden();
            title = window->windowTitle();
            size = window->size();
            total = window->EditField3.Val();
            listed = window->EditField1.LineCount();
            collected = window->EditField4.LineCount();
        });
    }
    QPointer<outWindow> window;
    bool hidden = false;
    QString title;
    QSize size;
    int total = -1;
    int listed = -1;
    int collected = -1;
};

// Presses "Ok" on every job alert that comes up, and notes its text.
struct AlertAnswerer : QObject
{
    QStringList texts;
    QTimer timer;
    AlertAnswerer()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || w->objectName() != QLatin1String("jobAlert"))
                    continue;
                texts << static_cast<QMessageBox*>(w)->text();
                static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
            }
        });
        timer.start();
    }
};

QList<QWidget*> shownAlerts(const QString& name)
{
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            out << w;
    return out;
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        const QString name = QLatin1String(QTest::currentTestFunction()) + QLatin1Char(':') +
                             QLatin1String(QTest::currentDataTag());
        Job::setTickForTesting(kOnTheRealTick.contains(name) ? Job::kTick : kTestTick);
    }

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
    void roundTrip()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QFETCH(QStringList, maker);
        QTemporaryDir dir;
        const QString item = dir.filePath(kName);
        writeTestFile(item + QStringLiteral("/a file.txt"), QByteArray(5000, 'a'));
        writeTestFile(item + QStringLiteral("/sub \"q\"/it's.bin"), randomBytes(4096));
        writeTestFile(item + QStringLiteral("/sub \"q\"/-dash"), "dash");
        QDir().mkpath(item + QStringLiteral("/empty"));
        QFile::link(QStringLiteral("a file.txt"), item + QStringLiteral("/link"));
        ::chmod(QFile::encodeName(item + QStringLiteral("/a file.txt")).constData(), 0755);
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
        QCOMPARE(tree(other.filePath(kName + QLatin1Char('/') + kName)), before);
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
    void expandingStaysInsideItsFolder()
    {
        QFETCH(QString, archive);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        const QString absolute = QStringLiteral("/tmp/tavrel-crafted-absolute");
        if (archive.endsWith(QStringLiteral(".zip"))) {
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
        QVERIFY2(w.alerts[0].contains(QStringLiteral("Could not expand")) &&
                     w.alerts[0].contains(QStringLiteral("untar: link/pwn.txt:")),
                 qPrintable(w.alerts[0]));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFile::exists(dir.filePath("up.txt")));
        QVERIFY(!QFile::exists(QDir(dir.path()).absoluteFilePath("../up.txt")));
        QVERIFY(!exists(absolute));
        // The folder it was expanding into is gone, the link made in it too.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({archive, QStringLiteral("outside")}));
    }

private:
    // Tavrel's own half of a round trip: the item compressed in `format`,
    // then the archive moved to `to` for the expansion.
    void compressThenMove(const QString& item, const QString& format, const QString& extension,
                          const QString& to, const QStringList& before)
    {
        const QString folder = QFileInfo(item).path();
        compress(item, format);
        Watch w;
        QVERIFY(w.run());
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('\n')));
        QVERIFY(QFile::exists(item + extension));
        QCOMPARE(tree(item), before);
        // Nothing of the job is left beside the item.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({kName, kName + extension}));
        QCOMPARE(w.captions.value(0), QStringLiteral("Preparing Archive Files:"));
        QVERIFY2(w.captions.contains(QStringLiteral("Preparing to archive: 7 items")),
                 qPrintable(w.captions.join('|')));
        QVERIFY2(!w.captions.filter(QRegularExpression("^Archiving \\d of 7 items:$")).isEmpty(),
                 qPrintable(w.captions.join('|')));
        QCOMPARE(w.captions.last(), QStringLiteral("Finalizing archive:"));
        QVERIFY(QFile::rename(item + extension, to));
    }

private slots:
    // Every hostile name, as an item and inside one, is archived as itself
    // and expanded back exactly; a sibling that a misreading of the name
    // would pick up is never touched. All names run side by side.
    void everyNameRoundTrips_data() { formats_data(); }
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
            writeTestFile(dir.filePath(name + QLatin1Char('/') + name), row);
            writeTestFile(dir.filePath(name + QStringLiteral("/inner")), "inner");
            before.insert(name, tree(dir.filePath(name)));
            const QString decoy = decoyOf(name);
            if (!decoy.isEmpty() && !exists(dir.filePath(decoy))) {
                writeTestFile(dir.filePath(decoy + QStringLiteral("/decoy")), "decoy");
                decoys << decoy;
            }
        }
        for (const QString& name : before.keys())
            compress(dir.filePath(name), format);
        Watch w;
        QVERIFY(w.run(240000));
        QVERIFY2(w.alerts.isEmpty(), qPrintable(w.alerts.join('\n')));
        for (const QString& decoy : decoys)
            QVERIFY2(!exists(dir.filePath(decoy + extension)), qPrintable(decoy));
        for (const QString& name : before.keys()) {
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
        QTest::newRow("an archive whose name is only the extension") << ".tgz"
                                                                     << ""
                                                                     << "" << false << w2;
    }
    void existingTargetsAreLeftAlone()
    {
        QFETCH(QString, drop);
        QFETCH(QString, format);
        QFETCH(QString, existing);
        QFETCH(bool, pipe);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("src/data/f.txt")), "payload");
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

    // Cancel stops the tool and leaves nothing of the job behind; the item
    // and everything else in its folder stay as they were.
    void cancelLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QString>("when"); // the caption that the press waits for; empty: at once
        QTest::newRow("zip archiving") << "zip" << false << "Archiving";
        QTest::newRow("gzip archiving") << "gzip" << false << "Archiving";
        QTest::newRow("bzip2 archiving, while still preparing") << "bzip" << false << "";
        // Every archive is expanded while it is counted, and is still at work
        // after the count only when it holds much: the first row's zip holds
        // 100,000 empty entries, long to expand and quick to build.
        QTest::newRow("zip expanding") << "zip" << true << "Unarchiving";
        QTest::newRow("zip expanding, while it is counted")
            << "zip" << true << "Preparing to unarchive: ";
        QTest::newRow("bzip2 expanding, before it is counted") << "bzip" << true << "";
        // A bzip2 archive is counted from its expansion's own reading.
        QTest::newRow("bzip2 expanding, while it is counted")
            << "bzip" << true << "Preparing to unarchive: ";
        QTest::newRow("compress expanding, while it is counted")
            << "compress" << true << "Preparing to unarchive: ";
    }
    void cancelLeavesNothingBehind()
    {
        QFETCH(QString, format);
        QFETCH(bool, expanding);
        QFETCH(QString, when);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("neighbour.txt")), "stays");
        QString drop = dir.filePath(QStringLiteral("big"));
        if (when == QLatin1String("Unarchiving")) {
            QVERIFY(makeZipOfManyEntries(dir.filePath(QStringLiteral("big.zip"))));
            drop = dir.filePath(QStringLiteral("big.zip"));
        } else {
            for (int i = 0; i < 40; ++i)
                writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)),
                              randomBytes(2 << 20));
            if (expanding) {
                const QString ext = Formats::byName(format)->extension;
                QCOMPARE(QProcess::execute("bsdtar", {"-c", "-a", "-f", dir.filePath("big" + ext),
                                                      "-C", dir.path(), "big"}),
                         0);
                QVERIFY(QFile::rename(drop, dir.filePath(QStringLiteral("original"))));
                drop = dir.filePath("big" + ext);
            }
        }
        const QStringList before = tree(dir.path());
        if (expanding)
            expand(drop);
        else
            compress(drop, format);
        Watch w;
        bool pressed = false;
        w.onProgress = [&](newProgress* p) {
            // Cancel works from the window's opening on.
            QVERIFY(p->cancelButton->isEnabled());
            if (!pressed && p->StaticText1->text().startsWith(when)) {
                pressed = true;
                QTest::mouseClick(p->cancelButton, Qt::LeftButton);
            }
        };
        QVERIFY(w.run());
        QVERIFY(pressed);
        QVERIFY(w.alerts.isEmpty());
        QVERIFY2(w.captions.contains(QStringLiteral("Stopping:")),
                 qPrintable(w.captions.join('|')));
        // The removal runs on after the job is gone: once it has come to its
        // end, nothing of the job is left and nothing more comes or goes.
        QVERIFY(MadeItem::waitForRemovals(std::chrono::seconds(20)));
        QCOMPARE(tree(dir.path()), before);
    }

    // The folder being expanded into was moved away by the user while the
    // job worked, and something of the user's took its name: a cancel then
    // removes nothing of the user's, neither what took the name nor what a
    // link there leads to.
    void cancelLeavesWhatTookTheResultsName_data()
    {
        QTest::addColumn<bool>("link"); // a link to the user's folder, else a folder of theirs
        QTest::newRow("the folder replaced by a link to a folder of the user's") << true;
        QTest::newRow("the folder replaced by the user's own folder of that name") << false;
    }
    void cancelLeavesWhatTookTheResultsName()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        QVERIFY(makeZipOfManyEntries(dir.filePath(QStringLiteral("big.zip"))));
        const QString result = dir.filePath(QStringLiteral("big"));
        const QStringList minesBefore = tree(mine);
        expand(dir.filePath(QStringLiteral("big.zip")));
        Watch w;
        bool pressed = false;
        QStringList own;
        w.onProgress = [&](newProgress* p) {
            if (pressed || !p->StaticText1->text().startsWith(QStringLiteral("Unarchiving")))
                return;
            pressed = true;
            QVERIFY(QFile::rename(result, dir.filePath(QStringLiteral("moved away"))));
            if (link)
                QVERIFY(QFile::link(mine, result));
            else
                writeTestFile(result + QStringLiteral("/own.txt"), "own");
            own = tree(result);
            QTest::mouseClick(p->cancelButton, Qt::LeftButton);
        };
        QVERIFY(w.run());
        QVERIFY(pressed);
        QVERIFY2(w.captions.contains(QStringLiteral("Stopping:")),
                 qPrintable(w.captions.join('|')));
        // The removal, started as the job ended, has come to its end.
        QVERIFY(MadeItem::waitForRemovals(std::chrono::seconds(10)));
        QCOMPARE(tree(mine), minesBefore);
        if (link)
            QCOMPARE(QFile::symLinkTarget(result), mine);
        else
            QCOMPARE(tree(result), own);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("big.zip"))));
    }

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
        QTest::newRow("an archive in the root folder")
            << "/tavrel-none.zip" << true
            << "\u201Ctavrel-none.zip\u201D lies directly in the root folder \u201C/\u201D. Tavrel "
               "does not expand archives there.";
    }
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
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("alert");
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
        QCOMPARE(w.alerts.size(), alert.isEmpty() ? 0 : 1);
        if (!alert.isEmpty())
            QVERIFY2(w.alerts[0].contains(alert), qPrintable(w.alerts[0]));
        const QString result = dir.filePath(archive.left(archive.indexOf('.')));
        QCOMPARE(tree(result), expected);
        struct stat st
        {
        };
        QCOMPARE(::stat(bytes(result).constData(), &st), 0);
        QCOMPARE(st.st_mode & S_IRWXU, mode_t(S_IRWXU)); // still the owner's to use
        for (const QString& entry : expected) {
            const QString path = result + '/' + entry.section(QStringLiteral(": "), 0, 0);
            QCOMPARE(::stat(bytes(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & (S_ISUID | S_ISGID), mode_t(0));
            if (S_ISDIR(st.st_mode))
                QCOMPARE(st.st_mode & S_IRWXU, mode_t(S_IRWXU));
        }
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
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            writeTestFile(dir.filePath(QStringLiteral("photos/") + QLatin1String(n)), n);
        QString drop = dir.filePath(QStringLiteral("photos"));
        if (format.isEmpty()) {
            QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.path() +
                                                        " && zip -qr photos.zip photos && rm -r "
                                                        "photos"}),
                     0);
            drop += QStringLiteral(".zip");
        }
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

    // The progress window cannot be closed by the user; should it be deleted
    // all the same, the job stops as on "Cancel" (nothing left to show or
    // stop it), cleans up and is disposed of.
    void aJobWhoseProgressWindowIsDeletedStopsAsCancelled_data()
    {
        QTest::addColumn<bool>("expanding");
        QTest::newRow("archiving") << false;
        QTest::newRow("expanding") << true;
    }
    void aJobWhoseProgressWindowIsDeletedStopsAsCancelled()
    {
        QFETCH(bool, expanding);
        QTemporaryDir dir;
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            writeTestFile(dir.filePath(QStringLiteral("photos/") + QLatin1String(n)), n);
        QString drop = dir.filePath(QStringLiteral("photos"));
        if (expanding) {
            QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.path() +
                                                        " && zip -qr photos.zip photos && rm -r "
                                                        "photos"}),
                     0);
            drop += QStringLiteral(".zip");
        }
        const QStringList before = tree(dir.path());
        // The tool prints its first lines and then works on until it is
        // stopped.
        const Recorded fake(recorded(expanding ? "untar-zip.out" : "ditto-gzip.out").mid(0, 2), 0,
                            true);
        const FolderItem item(drop);
        Job* job = nullptr;
        if (expanding) {
            auto* d = new Decompression;
            job = d;
            d->Decompress(item.ShellPath(), item);
        } else {
            auto* c = new Compression;
            job = c;
            c->Compress(item.ShellPath(), item, *Formats::byName(QStringLiteral("gzip")));
        }
        Heard heard(job);
        QSignalSpy working(job, &Job::captionChanged);
        const QString following =
            expanding ? QStringLiteral("Unarchiving") : QStringLiteral("Archiving");
        while (heard.captions.isEmpty() || !heard.captions.last().startsWith(following))
            QVERIFY2(working.wait(10000), qPrintable(heard.captions.join('|')));
        delete job->progressWindow();
        QVERIFY(heard.ended.wait(10000));
        QCOMPARE(*heard.outcome, Job::Outcome::Cancelled);
        QVERIFY(heard.captions.contains(QStringLiteral("Stopping:")));
        QTRY_COMPARE(Job::liveJobs(), 0);
        QVERIFY(progressWindows().isEmpty());
        // The expansion's folder is removed in its own session, after the job.
        QTRY_COMPARE_WITH_TIMEOUT(tree(dir.path()), before, 10000);
    }

    // Each refusal has its alert: two at once stand as two windows, and an
    // "Ok" ends only the job it belongs to. cancelAll answers the rest.
    void twoRefusalsGetTwoAlerts_data()
    {
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QString>("alert");
        QTest::newRow("archives that exist") << false << "Window1";
        QTest::newRow("folders that exist") << true << "Window2";
    }
    void twoRefusalsGetTwoAlerts()
    {
        QFETCH(bool, expanding);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        const Recorded fake({}, 0);
        QList<Job*> jobs;
        for (const char* n : {"one", "two"}) {
            const QString name = QLatin1String(n);
            writeTestFile(dir.filePath(name + QStringLiteral("/f")), n);
            if (expanding) {
                QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.path() + " && zip -qr " + name +
                                                            ".zip " + name}),
                         0);
                const FolderItem item(dir.filePath(name + QStringLiteral(".zip")));
                auto* d = new Decompression;
                jobs << d;
                d->Decompress(item.ShellPath(), item);
            } else {
                writeTestFile(dir.filePath(name + QStringLiteral(".zip")), "there");
                const FolderItem item(dir.filePath(name));
                auto* c = new Compression;
                jobs << c;
                c->Compress(item.ShellPath(), item, *Formats::byName(QStringLiteral("zip")));
            }
        }
        Heard first(jobs[0]);
        Heard second(jobs[1]);
        QTRY_COMPARE(shownAlerts(alert).size(), 2);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (QWidget* a : shownAlerts(alert))
            QVERIFY((a->geometry().center() - screen.center()).manhattanLength() <= 1);
        QTest::mouseClick(shownAlerts(alert).first()->findChild<QPushButton*>("PushButton1"),
                          Qt::LeftButton);
        // One of the two ends, refused; the other waits on its own alert.
        QTRY_COMPARE(first.ended.count() + second.ended.count(), 1);
        QCOMPARE(shownAlerts(alert).size(), 1);
        // Once the refused one is disposed of, all it did is done: the other
        // still waits.
        QTRY_COMPARE(Job::liveJobs(), 1);
        QCOMPARE(first.ended.count() + second.ended.count(), 1);
        QCOMPARE(shownAlerts(alert).size(), 1);
        Heard& waiting = first.ended.count() == 0 ? first : second;
        Job::cancelAll();
        QVERIFY(waiting.ended.count() == 1 || waiting.ended.wait(5000));
        QCOMPARE(*first.outcome, Job::Outcome::RefusedExisting);
        QCOMPARE(*second.outcome, Job::Outcome::RefusedExisting);
        QTRY_COMPARE(Job::liveJobs(), 0);
        QVERIFY(shownAlerts(alert).isEmpty());
    }

    void threeItemsRunAsThreeJobsWithThreeWindows()
    {
        QTemporaryDir dir;
        for (const char* n : {"one", "two", "three"})
            writeTestFile(dir.filePath(QLatin1String(n) + QStringLiteral("/f")), n);
        for (const char* n : {"one", "two", "three"})
            compress(dir.filePath(QLatin1String(n)), QStringLiteral("gzip"));
        QCOMPARE(Job::liveJobs(), 3);
        const QList<newProgress*> windows = progressWindows();
        QCOMPARE(windows.size(), 3);
        QStringList titles;
        QSet<int> places;
        for (newProgress* p : windows) {
            titles << p->windowTitle();
            places << p->x() * 10000 + p->y();
        }
        titles.sort();
        QCOMPARE(titles, QStringList({"one", "three", "two"}));
        QCOMPARE(places.size(), 3);
        Watch w;
        QVERIFY(w.run());
        for (const char* n : {"one", "two", "three"})
            QVERIFY(QFile::exists(dir.filePath(QLatin1String(n) + QStringLiteral(".tgz"))));
        QVERIFY(progressWindows().isEmpty());
    }

    // No key that was pressed elsewhere, or is held down as a progress
    // window opens, cancels the job; a key pressed and released on "Cancel"
    // still does. (That the window does not take the keyboard on opening is
    // told to the window manager: tst_xopacity reads it from the X server.)
    void onlyAWholeKeyPressOnCancelCancels()
    {
        newProgress p;
        p.enableCancel();
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &p);
        p.cancelButton->setFocus();
        const auto send = [&p](QEvent::Type type, Qt::Key key, bool repeat) {
            QKeyEvent e(type, key, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(p.cancelButton, &e);
        };
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            send(QEvent::KeyRelease, key, false); // the press went elsewhere
            send(QEvent::KeyPress, key, true);    // a held key repeating
            send(QEvent::KeyRelease, key, true);
            send(QEvent::KeyRelease, key, false);
            QVERIFY(!p.cancelRequested());
        }
        QTest::keyClick(p.cancelButton, Qt::Key_Space);
        QVERIFY(p.cancelRequested());
    }

    // In a progress window that has the keyboard, Escape is "Cancel", on the
    // button's terms: only an Escape pressed and released there counts.
    // Keys: "press" and "release" of Escape, "repeat" a repeating press and
    // release of a key held down, "away" the keyboard going to another
    // window and coming back.
    void escapeIsCancelOnlyAsAWholePressInTheWindow_data()
    {
        QTest::addColumn<bool>("onCancel"); // the keyboard on "Cancel", else on the window
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("cancels");
        const QStringList whole{"press", "release"};
        QTest::newRow("Escape pressed and released in the window cancels")
            << false << true << whole << true;
        QTest::newRow("Escape pressed and released on Cancel cancels")
            << true << true << whole << true;
        QTest::newRow("an Escape held a while in the window cancels once let go")
            << false << true << QStringList{"press", "repeat", "repeat", "release"} << true;
        QTest::newRow("an Escape pressed elsewhere and let go here cancels nothing")
            << false << true << QStringList{"release"} << false;
        QTest::newRow("the same on Cancel cancels nothing")
            << true << true << QStringList{"release"} << false;
        QTest::newRow("an Escape held down elsewhere, repeating here, cancels nothing")
            << false << true << QStringList{"repeat", "repeat", "release"} << false;
        QTest::newRow("the same on Cancel cancels nothing either")
            << true << true << QStringList{"repeat", "repeat", "release"} << false;
        QTest::newRow("an Escape whose window lost the keyboard meanwhile cancels nothing")
            << false << true << QStringList{"press", "away", "release"} << false;
        QTest::newRow("Escape before Cancel is enabled cancels nothing")
            << false << false << whole << false;
    }
    void escapeIsCancelOnlyAsAWholePressInTheWindow()
    {
        QFETCH(bool, onCancel);
        QFETCH(bool, enabled);
        QFETCH(QStringList, keys);
        QFETCH(bool, cancels);
        newProgress p;
        if (enabled)
            p.enableCancel();
        QSignalSpy pressed(&p, &newProgress::cancelPressed);
        const auto activate = [](QWidget& window) {
            window.show();
            window.activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), &window);
        };
        activate(p);
        if (QTest::currentTestFailed())
            return;
        if (onCancel)
            p.cancelButton->setFocus();
        else if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QWidget* target = onCancel ? static_cast<QWidget*>(p.cancelButton) : &p;
        QCOMPARE(QApplication::focusWidget(), onCancel ? target : nullptr);
        const auto send = [target](QEvent::Type type, bool repeat) {
            QKeyEvent e(type, Qt::Key_Escape, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(target, &e);
        };
        QWidget elsewhere;
        for (const QString& key : keys) {
            if (key == QLatin1String("press")) {
                send(QEvent::KeyPress, false);
            } else if (key == QLatin1String("release")) {
                send(QEvent::KeyRelease, false);
            } else if (key == QLatin1String("repeat")) {
                send(QEvent::KeyRelease, true);
                send(QEvent::KeyPress, true);
            } else if (key == QLatin1String("away")) {
                activate(elsewhere);
                activate(p);
                if (onCancel)
                    p.cancelButton->setFocus();
            }
        }
        QCOMPARE(p.cancelRequested(), cancels);
        QCOMPARE(pressed.size(), cancels ? 1 : 0);
        QVERIFY(p.isVisible()); // Escape closes nothing: the job does
    }
};

QTEST_MAIN(TestJobs)
#include "tst_jobs.moc"
