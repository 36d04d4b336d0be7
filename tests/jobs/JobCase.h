// SPDX-License-Identifier: MIT
#pragma once
#include "base/FileName.h"
#include "base/FolderItem.h"
#include "base/Paths.h"
#include "common/HostileNames.h"
#include "common/JobsDone.h"
#include "common/StartedByUs.h"
#include "common/Tree.h"
#include "jobs/Commands.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"
#include "jobs/ToolRun.h"
#include "jobui/Alert.h"
#include "jobui/JobWindows.h"
#include "jobui/PasswordDialog.h"
#include "jobui/newProgress.h"
#include "jobui/outWindow.h"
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

// The toolbar as a compression job reads it: only the chosen item disabled.
struct Selection : FormatToolbar
{
    QString selected;
    bool formatItemChosen(const QString& item) const override { return item == selected; }
};

inline QString toolbarItemOf(const QString& format)
{
    return format + QStringLiteral("Toolbar");
}

// Files and trees are handled as bytes: the names below include some that
// are not UTF-8, which Qt's own file classes cannot reach.
inline QByteArray bytes(const QString& path)
{
    return FileName::encode(path);
}

void makeFolder(const QString& path);

inline void makeFolder(const QString& path)
{
    const QByteArray p = bytes(path);
    QVERIFY2(::mkdir(p.constData(), 0755) == 0 || errno == EEXIST, p.constData());
}

inline bool exists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(bytes(path).constData(), &st) == 0;
}

inline QList<newProgress*> progressWindows()
{
    QList<newProgress*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<newProgress*>(w); p && p->isVisible())
            out << p;
    }
    return out;
}

inline QWidget* shownAlert(const QString& name)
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

inline void compress(const QString& path, const QString& format)
{
    Selection toolbar;
    toolbar.selected = toolbarItemOf(format);
    const FolderItem item(path);
    (new Compression)->Compress(item.ShellPath(), item, toolbar.selectedFormat());
}

inline void expand(const QString& path)
{
    const FolderItem item(path);
    (new Decompression)->Decompress(item.ShellPath(), item);
}

// Starts the job of `path`: its expansion when `format` is empty, else its
// compression in that format.
inline Job* startJob(const QString& path, const QString& format)
{
    const FolderItem item(path);
    if (format.isEmpty()) {
        auto* d = new Decompression;
        d->Decompress(item.ShellPath(), item);
        return d;
    }
    auto* c = new Compression;
    c->Compress(item.ShellPath(), item, *Formats::byName(format));
    return c;
}

inline QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// A zip of 100,000 empty files in big/: long enough to expand that a cancel
// meets it at work. Made once, and copied for each case.
inline bool makeZipOfManyEntries(const QString& path)
{
    static QTemporaryDir made;
    const QString kept = made.filePath(QStringLiteral("big.zip"));
    const QString part = kept + QStringLiteral(".part");
    if (!QFile::exists(kept) &&
        (QProcess::execute(QStringLiteral("python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys, zipfile\n"
                                           "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                           "for i in range(100000):\n"
                                           "    z.writestr('big/e%06d' % i, b'')\n"
                                           "z.close()\n"),
                            part}) != 0 ||
         !QFile::rename(part, kept)))
        return false;
    return QFile::copy(kept, path);
}

inline const QString kName = QStringLiteral("My \"Photos\" it's $(x); [1]");
inline const QString kMarkupName =
    QStringLiteral("<b>BOLD <font color=red size=6>Expanded OK <a "
                   "href=\"https:&#47;&#47;evil.example\">click here.tgz");

// The archives kept with untar's tests (tests/tools/untar/fixtures/README),
// copied to `to`
// so that expanding them never writes into the source tree. A missing one
// fails the case: none is ever skipped.
inline void copyFixture(const QString& name, const QString& to)
{
    const QString from = QStringLiteral(TAVREL_ARCHIVE_FIXTURES "/") + name;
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

inline QStringList recorded(const QString& name)
{
    QFile f(QStringLiteral(TAVREL_JOB_FIXTURES "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("missing fixture ") + name};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The item the recorded-output cases drop, made in `dir`: the folder
// "photos" of three small files or, to be expanded, "photos.zip" made of it
// (the folder gone again). Empty when the zip could not be made.
inline QString makePhotos(const QString& dir, bool zipped)
{
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
        writeTestFile(dir + QStringLiteral("/photos/") + QLatin1String(n), n);
    const QString folder = dir + QStringLiteral("/photos");
    if (!zipped)
        return folder;
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-qr"), QStringLiteral("photos.zip"), QStringLiteral("photos")});
    if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit ||
        zip.exitCode() != 0 || !QDir(folder).removeRecursively())
        return QString();
    return folder + QStringLiteral(".zip");
}

// The job tests wait the tests' short tick (kTestTick), but for the cases
// named here, which keep the program's own one-second tick so that its
// pacing is run end to end too.
inline const QSet<QString> kOnTheRealTick = {
    QStringLiteral("roundTrip:gzip"), QStringLiteral("roundTrip:a tbz2 made by bsdtar"),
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
    explicit WorkList(Job* job) : window(JobWindows::of(job)->workList())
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

inline QList<QWidget*> shownAlerts(const QString& name)
{
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            out << w;
    return out;
}

// Every class of job tests starts from this: each case gets the tests' short
// tick, or the real one when kOnTheRealTick names it.
class JobTest : public QObject
{
protected:
    static void pickTheTick()
    {
        const QString name = QLatin1String(QTest::currentTestFunction()) + QLatin1Char(':') +
                             QLatin1String(QTest::currentDataTag());
        Job::setTickForTesting(kOnTheRealTick.contains(name) ? Job::kTick : kTestTick);
    }
};
