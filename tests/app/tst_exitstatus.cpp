// SPDX-License-Identifier: MIT
// A run that quits when done is a batch: it shows its jobs alone and ends
// with a status a script can act on: 0 only when every job made its result,
// otherwise the status of the worst way a job ended. A command line not
// understood is answered with the usage text and 2, with a display or
// without. The program runs for real (this binary started as the program),
// on real items; a user presses "Ok" on its alerts.
#include "app/CommandLine.h"
#include "common/AsProgram.h"
#include "common/PrivateHome.h"
#include "common/TestHttpServer.h"
#include "common/Tree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// Polls every 50 ms. qWait keeps this process's event loop running meanwhile, so the signals of a
// running QProcess are still handled. `done` is called again and again, and so must be a question
// that changes nothing.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(50);
    // Asked once more after the loop, so that a condition which came true during the last pause
    // counts although the deadline has passed.
    return done();
}

// Whether the archiver is at work on an item in `dir`.
bool archiverAtWorkIn(const QString& dir)
{
    // The kernel gives a process's working directory with its symbolic links resolved. The path
    // compared with it has to be resolved too, or a temporary folder reached through a link would
    // never match.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Only numeric entries of /proc are processes: "self" or "sys" gives 0 from toInt and is
        // passed over. A process whose link can't be read has an empty target, which is no match
        // either.
        if (pid.toInt() <= 0 ||
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() != canonical)
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (command.open(QIODevice::ReadOnly) && command.read(200).startsWith("ditto\0-c"))
            return true;
    }
    return false;
}

// Where the program notes the windows it shows (TAVREL_TEST_SHOWN): each
// top-level window's name once, when it is first seen shown.
void noteShownWindows()
{
    const QString note = qEnvironmentVariable("TAVREL_TEST_SHOWN");
    if (note.isEmpty())
        return;
    // The hook is set up ahead of the program's own application object, and a timer needs that
    // object. A pre-routine runs once it is constructed. It is a plain function pointer, so the
    // lambda can't capture `note` and the variable is read again below.
    qAddPreRoutine([] {
        auto* timer = new QTimer(QCoreApplication::instance());
        // The list outlives this routine because the connected lambda shares its ownership. It
        // goes when the timer, a child of the application, takes the connection with it.
        auto seen = std::make_shared<QStringList>();
        QObject::connect(timer, &QTimer::timeout, [seen] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                const QString name = w->objectName();
                if (!w->isVisible() || name.isEmpty() || seen->contains(name))
                    continue;
                *seen << name;
                // Opened, appended to and closed for each name, so that the names noted so far are
                // in the file even if the process is then ended by a signal.
                QFile file(qEnvironmentVariable("TAVREL_TEST_SHOWN"));
                if (file.open(QIODevice::Append))
                    file.write(name.toUtf8() + '\n');
            }
        });
        // A window is noted only if it is visible at one of these ticks, hence the short interval.
        timer->start(10);
    });
}

// The note file is made with the first name written. A run that showed no window leaves none, and
// that reads as an empty list.
QStringList shownIn(const QString& note)
{
    QFile file(note);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Every test here follows one pattern: build items in a temporary folder, start this binary as the
// program in it, then judge the run from outside by its exit status, its output and the files it
// leaves. The rows of each _data slot give the command line and what must come of it.
class TestExitStatus : public QObject
{
    Q_OBJECT
private slots:
    void theStatusTellsHowTheJobsEnded_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("made"); // beside the items afterwards
        const QStringList quit{QStringLiteral("--quit-when-done")};
        // The archive holds a folder "old" and expands into a folder named after itself, which
        // gives old/old/a.txt.
        QTest::newRow("a folder archived and an archive expanded")
            << quit + QStringList{"--format", "gzip", "Photos", "old.zip"} << CommandLine::kMade
            << QStringList{"Photos.tgz", "old/old/a.txt"};
        QTest::newRow("a named pipe left out of the archive")
            << quit + QStringList{"--format", "gzip", "Piped"} << CommandLine::kMadeWithoutSome
            << QStringList{"Piped.tgz"};
        // The fixture already has a Taken.zip. No format is named here, and the archive made by
        // default is a .zip, so the names collide.
        QTest::newRow("the archive exists already")
            << quit + QStringList{"Taken"} << CommandLine::kExists << QStringList{};
        // The folder's name comes from the archive's file name, not from its content: taken.zip
        // holds "old", yet it is the existing folder "taken" that stands in the way.
        QTest::newRow("the folder an archive expands into exists already")
            << quit + QStringList{"taken.zip"} << CommandLine::kExists << QStringList{};
        QTest::newRow("the root folder refused")
            << quit + QStringList{"/"} << CommandLine::kRefused << QStringList{};
        QTest::newRow("an item that is not there")
            << quit + QStringList{"gone"} << CommandLine::kFailed << QStringList{};
        QTest::newRow("a damaged archive")
            << quit + QStringList{"broken.zip"} << CommandLine::kFailed << QStringList{};
        QTest::newRow("the worst of several: one exists, one made")
            << quit + QStringList{"Photos", "Taken"} << CommandLine::kExists
            << QStringList{"Photos.zip"};
        // The jobs end in four ways here, as Piped also loses its pipe, and the failure outranks
        // the rest. Piped comes after the missing item and its archive must still be made: a
        // failed job doesn't stop those behind it.
        QTest::newRow("the worst of several: one failed, one exists, one made")
            << quit + QStringList{"Photos", "Taken", "gone", "Piped"} << CommandLine::kFailed
            << QStringList{"Photos.zip", "Piped.zip"};
    }
    // Each row gets the same fresh set of items, whichever of them it names, so the items not
    // named also show whether the program touched anything it was not asked to.
    void theStatusTellsHowTheJobsEnded()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, made);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("Taken/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("Taken.zip")), "not ours");
        writeTestFile(dir.filePath(QStringLiteral("Piped/a.txt")), "a");
        // A named pipe has no content to store, and opening one for reading blocks until a writer
        // comes. An archiver that tried to read it would hang the run until the timeout below.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Piped/pipe"))), 0600), 0);
        writeTestFile(dir.filePath(QStringLiteral("src/old/a.txt")), "a");
        // zip runs inside src so that the stored paths start at "old/" and not at the temporary
        // folder. The quotes keep a path with blanks in one piece.
        QCOMPARE(QProcess::execute("sh", {"-c", "cd '" + dir.filePath("src") +
                                                    "' && zip -qr ../old.zip old && cp ../old.zip "
                                                    "../taken.zip && mkdir ../taken"}),
                 0);
        // The file starts with the signature of a zip entry, so its name and its first bytes both
        // say zip, and the fault shows only when it is read further.
        writeTestFile(dir.filePath(QStringLiteral("broken.zip")),
                      QByteArray("PK\x03\x04 this is no zip at all", 27));
        // Taken after the last item is written and before the program starts, so that whatever is
        // new later is the program's doing.
        const QStringList before = tree(dir.path());

        QProcess p;
        startAsProgram(p, dir.path(), arguments);
        QVERIFY(p.waitForFinished(180000));
        // Checked before the code, since exitCode means something only after a normal exit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QStringList after = tree(dir.path());
        for (const QString& m : made)
            QVERIFY2(QFileInfo::exists(dir.filePath(m)), qPrintable(m));
        // Nothing else was made or removed.
        for (const QString& entry : std::as_const(after)) {
            // A result is allowed together with everything under its first path part:
            // "old/old/a.txt" allows each entry starting with "old", thus the folders on the way
            // too. With an empty `made` nothing is allowed, and one new entry fails the row.
            const bool expected = std::any_of(made.cbegin(), made.cend(), [&](const QString& m) {
                return entry.startsWith(m.section(QLatin1Char('/'), 0, 0));
            });
            QVERIFY2(before.contains(entry) || expected, qPrintable(entry));
        }
    }

    // A file manager's action is a batch: its jobs' progress windows and
    // alerts, never a main window, an update check or the announcement. A
    // start without --quit-when-done opens its window and checks for
    // updates, as ever.
    void aBatchShowsItsJobsAlone_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("shown");    // windows that must show
        QTest::addColumn<QStringList>("notShown"); // windows that must not
        QTest::addColumn<bool>("updateCheck");
        QTest::addColumn<int>("status"); // -1: runs until it is ended
        // The object names of the windows that no batch may show, shared by the three batch rows.
        const QStringList noWindow{"tavrelWindow", "adWin", "TransWindow", "Download"};
        QTest::newRow("a Nemo action compressing a folder: its progress alone")
            << QStringList{"--quit-when-done", "--format", "zip", "Photos"}
            << QStringList{"newProgress"} << noWindow << false << CommandLine::kMade;
        // The alert must be answered before the run can end; the hook installed in main presses
        // its button.
        QTest::newRow("an expansion whose folder exists: its progress and its alert")
            << QStringList{"--quit-when-done", "--expand", "taken.zip"}
            << QStringList{"newProgress", "Window2"} << noWindow << false << CommandLine::kExists;
        // With no job there is none that ended badly, so the status is that of success. Even the
        // progress window counts as a fault here.
        QTest::newRow("a batch without items shows nothing and ends")
            << QStringList{"--quit-when-done"} << QStringList{}
            << noWindow + QStringList{"newProgress"} << false << CommandLine::kMade;
        // The one row that expects an update check. Its window stays open after the job, so the
        // test has to end the run itself and compares no status.
        QTest::newRow("a start without --quit-when-done opens its window")
            << QStringList{"--format", "zip", "Photos"}
            << QStringList{"tavrelWindow", "newProgress"} << QStringList{"adWin"} << true << -1;
    }
    void aBatchShowsItsJobsAlone()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        QFETCH(bool, updateCheck);
        QFETCH(int, status);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("src/taken/a.txt")), "a");
        QCOMPARE(QProcess::execute("sh", {"-c", "cd '" + dir.filePath("src") +
                                                    "' && zip -qr ../taken.zip taken && mkdir "
                                                    "../taken"}),
                 0);
        // Takes the place of the update host for the child. The requests that arrive are kept in
        // `paths`, which is how the test learns of a check.
        TestHttpServer updates;
        QVERIFY(updates.isListening());
        const QString note = dir.filePath(QStringLiteral("shown.txt"));
        QProcess p;
        // A failed check returns from the test at once, and this guard then ends the child. It is
        // declared after `p`, so it runs while `p` still exists.
        const auto end = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This variable turns on the window notes in the child; without it noteShownWindows does
        // nothing. It is set before the start, as a running process keeps the environment it was
        // given.
        environment.insert(QStringLiteral("TAVREL_TEST_SHOWN"), note);
        environment.insert(QStringLiteral("TAVREL_UPDATE_HOST"), updates.hostPort());
        p.setProcessEnvironment(environment);
        startAsProgram(p, dir.path(), arguments);
        QVERIFY(p.waitForStarted());
        if (status >= 0) {
            // Unlike waitForFinished, this wait lets the event loop run, so that requests to the
            // local server can be taken in while the child works.
            QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 120000);
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), status);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("Photos.zip"))),
                                     120000);
            // Both the archive and the request are awaited before the signal. Ended sooner, the
            // run might not have come to its update check.
            QTRY_VERIFY_WITH_TIMEOUT(!updates.paths.isEmpty(), 30000);
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        }
        // Read only after the process has ended, when no more names can be added.
        const QStringList seen = shownIn(note);
        for (const QString& window : shown)
            QVERIFY2(seen.contains(window), qPrintable(window + " in " + seen.join(' ')));
        for (const QString& window : notShown)
            QVERIFY2(!seen.contains(window), qPrintable(window + " in " + seen.join(' ')));
        // Compared in both directions: a batch must have sent no request, and the window's start
        // at least one.
        QCOMPARE(!updates.paths.isEmpty(), updateCheck);
    }

    // A command line not understood is answered before the program looks
    // for a display: with no display to be reached (a script, a terminal
    // over ssh, and the X platform asked for) it is the same answer, the
    // usage text and 2. Qt's own options are no fault of the command line.
    void aCommandLineNotUnderstoodNeedsNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // the start of what it writes first
        const QString usage = QStringLiteral("Usage: tavrel");
        QTest::newRow("an unknown option") << QStringList{"--bogus"} << CommandLine::kUsageError
                                           << QStringLiteral("tavrel: Unknown option 'bogus'.");
        QTest::newRow("an unknown format")
            << QStringList{"--format", "rar", "x"} << CommandLine::kUsageError
            << QStringLiteral("tavrel: Unknown format: rar");
        QTest::newRow("--expand without an item")
            << QStringList{"--expand"} << CommandLine::kUsageError
            << QStringLiteral("tavrel: --expand needs the archives to expand");
        QTest::newRow("--format with --expand")
            << QStringList{"--expand", "--format", "zip", "a.zip"} << CommandLine::kUsageError
            << QStringLiteral("tavrel: --format does not go with --expand");
        // The options in front belong to Qt and are used up by it. The message must name 'bogus',
        // not 'style' or 'reverse'.
        QTest::newRow("an unknown option after Qt's own")
            << QStringList{"-style", "fusion", "--reverse", "--bogus"} << CommandLine::kUsageError
            << QStringLiteral("tavrel: Unknown option 'bogus'.");
        // Asking for help or the version is no fault: the status is 0, and the text is looked for
        // on standard output instead of standard error.
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage;
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("tavrel 2.3");
    }
    void aCommandLineNotUnderstoodNeedsNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, said);
        QTemporaryDir dir;
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without either display, and with xcb forced, building a GUI application would abort the
        // process. A normal exit below therefore shows that the answer came first. The platform is
        // set outright because an inherited one, such as offscreen, would start without a display
        // and hide the difference.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(dir.path());
        // The marker argument comes first: it is what makes this binary run as the program and not
        // as the test.
        p.start(QCoreApplication::applicationFilePath(),
                QStringList{QString::fromLatin1(kAsProgram)} + arguments);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QString out =
            QString::fromUtf8(status == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        QVERIFY2(out.startsWith(said), qPrintable(out));
        if (status != 0) {
            // The usage follows the fault, and nothing of Qt's is said.
            QVERIFY2(out.contains(QLatin1String("\n\nUsage: tavrel [options] [ITEM...]\n")),
                     qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("--quit-when-done")), qPrintable(out));
            // Qt's platform code logs under this category, so its absence shows that no display
            // was even tried.
            QVERIFY2(!out.contains(QLatin1String("qt.qpa")), qPrintable(out));
        }
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // A quit by a signal while a job works cancels it; the run says so.
    // Without --quit-when-done the window's run ends as before, with 0.
    void aSignalInTheMiddleOfAJobIsACancel_data()
    {
        QTest::addColumn<bool>("quitWhenDone");
        QTest::addColumn<int>("status");
        QTest::newRow("quitting when done") << true << CommandLine::kCancelled;
        QTest::newRow("a window of its own") << false << 0;
    }
    void aSignalInTheMiddleOfAJobIsACancel()
    {
        QFETCH(bool, quitWhenDone);
        QFETCH(int, status);
        QTemporaryDir dir;
        // 24 files of 3 MiB, 72 MiB in all, keep the archiver busy long enough for a poll every 50
        // ms to find it at work.
        for (int i = 0; i < 24; ++i)
            writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)), workData(3 << 20));
        const QStringList before = tree(dir.path());
        QProcess p;
        const auto end = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        QStringList arguments{QStringLiteral("big")};
        if (quitWhenDone)
            arguments.prepend(QStringLiteral("--quit-when-done"));
        startAsProgram(p, dir.path(), arguments);
        QVERIFY(p.waitForStarted());
        // The signal must wait for this. Sent earlier, it would reach the program before there is
        // a job to cancel.
        QVERIFY(waitFor([&] { return archiverAtWorkIn(dir.path()); }, 60000));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(60000));
        // A process that leaves SIGTERM to its default action counts as crashed, so a normal exit
        // shows that the program handled the signal itself.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        // The half-made archive has to be gone. This is polled because the clean-up may end a
        // little after the program does.
        QVERIFY(waitFor([&] { return tree(dir.path()) == before; }, 10000));
    }
};

// One binary plays both parts. Started as the program, it runs that with the two hooks installed
// and returns its status. This comes before the QCoreApplication below, as a process can have only
// one application object.
int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, [] {
            pressOkOnEveryAlert();
            noteShownWindows();
        }))
        return *status;
    // Made before the application and the tests, and so destroyed after them: the private home is
    // there for as long as anything here runs.
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    TestExitStatus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exitstatus.moc"
