// SPDX-License-Identifier: MIT
#include "appearance/FadingWindow.h"
#include "appearance/Prefs.h"
#include "appearance/TransWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Opacities come from dividing a slider value by 100, so 0.63 may differ in its last bits
// depending on how it was rounded.
bool sameAlpha(float a, float b)
{
    return std::fabs(a - b) < 1e-6f;
}

// The marker returned on failure keeps a missing file apart from an empty one, which would
// otherwise compare equal as no bytes.
QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opening for writing only empties a file that exists already. A failed check marks the test as
// failed but returns from this helper alone, so the caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Prefs::valueText(path), run in a child process with its memory bounded, so
// that a read that waits for ever or grows without end fails the test
// instead of hanging it or exhausting the machine. Nothing when the child
// gave no answer: it was still waiting after a generous grace, or it died.
// The process's data size (VmData) in bytes, 0 when it cannot be read; only
// system calls, as after a fork.
rlim_t dataInUse()
{
    char status[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // One byte is held back for the terminator that strstr relies on.
    const ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    status[n] = '\0';
    // The leading line end ties the match to the start of a line, so the name cannot be found in
    // the middle of another one.
    const char* line = std::strstr(status, "\nVmData:");
    if (line == nullptr)
        return 0;
    rlim_t kib = 0;
    // Only digits count; blanks and the unit after the number are passed over. For "1234 kB" the
    // sum goes 1, 12, 123, 1234, and the return value is 1234 * 1024 = 1263616 bytes.
    for (const char* c = line + 9; *c != '\n' && *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9')
            kib = kib * 10 + rlim_t(*c - '0');
    return kib * 1024;
}

// The child sends the text through a pipe and reports success by its exit code. The parent
// collects the bytes until the pipe ends or the grace is over, and trusts them only if the child
// finished normally with code 0.
std::optional<QString> valueTextAside(const QString& path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // A read that grows gets far past the few KiB a setting needs. The
        // bound comes on top of what this process holds already (much, in a
        // build with AddressSanitizer, whose quarantine keeps freed memory).
        const rlim_t bound = dataInUse() + (rlim_t(512) << 20);
        // The soft and hard limits are equal, so the child has no room to raise its own bound. If
        // the size in use could not be read it counts as 0, and the bound is 512 MiB alone.
        const rlimit memory{bound, bound};
        ::setrlimit(RLIMIT_DATA, &memory);
        // A child that dies at its memory bound is an outcome this helper expects, so it should
        // leave no core file behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Handlers set up in the test process are inherited by fork. With the default action one
        // of these signals simply ends the child, and the parent sees that it did not exit
        // normally.
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS})
            ::signal(sig, SIG_DFL);
        // An allocation that fails at the bound arrives here as an exception and becomes exit code
        // 2. The child leaves through _exit on each path, so it neither runs the exit handlers
        // copied from the test process nor returns into the test run.
        try {
            const QByteArray answer = Prefs::valueText(path).toUtf8();
            // The answer goes out in a single write, and a short or failed one becomes exit code
            // 1, so a cut-off text is not taken for a real value.
            const bool whole = ::write(fds[1], answer.constData(), size_t(answer.size())) ==
                               ssize_t(answer.size());
            ::_exit(whole ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(fds[1]);
    // The parent has closed its own copy of the write end; as long as it held one, read would not
    // report the end of the data after the child is gone.
    QByteArray answer;
    bool ended = false;
    const QDeadlineTimer grace(std::chrono::seconds(20));
    while (!ended && !grace.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        // Each wait lasts a second at most, and less near the deadline: with 300 ms left it waits
        // 300 ms. A timeout or an interrupted call just goes back to the loop condition, which
        // checks the deadline again.
        if (::poll(&p, 1, int(std::min<qint64>(grace.remainingTime(), 1000))) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        // Once 4096 bytes are held, further data is read and dropped. The pipe keeps draining, so
        // a child with a long answer is not stuck in its write, and the buffer here stays small.
        if (n > 0 && answer.size() < 4096)
            answer.append(chunk, n);
        else if (n == 0)
            ended = true;
    }
    ::close(fds[0]);
    // The child has not been waited for yet, so its process id still belongs to it. Without the
    // kill, the waitpid below could block for as long as the child does.
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The end of the pipe alone proves nothing, since a child that crashes closes it too. The exit
    // status tells a full answer from a broken one.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return QString::fromUtf8(answer);
}
} // namespace

class TestTransWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

    // Gives the path only. Tests that need the folder to exist create it themselves, which lets
    // one of them start without it.
    QString supportFolder(const QTemporaryDir& dir) const
    {
        return dir.path() + QStringLiteral("/Tavrel");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        // doneWithoutAnAccountStoresNothingAndStillFinishes looks below this data folder to see
        // that nothing was created there.
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
    }

    // What the preferences file gives at start: the number read, then what
    // the slider makes of it.
    void readingRules_data()
    {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("slider");
        QTest::newRow("no file gives the default 100") << true << QByteArray() << 100 << 100;
        QTest::newRow("the line 75 gives 75") << true << QByteArray("75\n") << 75 << 75;
        // The last line decides, not the first; the rows with an unfinished last line and with an
        // empty last line follow from the same rule.
        QTest::newRow("the lines 60 and 80 give the last, 80")
            << true << QByteArray("60\n80\n") << 80 << 80;
        QTest::newRow("75.9 is truncated to 75") << true << QByteArray("75.9\n") << 75 << 75;
        QTest::newRow("20 is brought up to 50") << true << QByteArray("20\n") << 20 << 50;
        QTest::newRow("text without a number gives 0, brought up to 50")
            << true << QByteArray("opaque\n") << 0 << 50;
        QTest::newRow("text after the number is ignored")
            << true << QByteArray("90 percent\n") << 90 << 90;
        // The two columns differ where reading and limiting are separate steps: the file gives 250
        // unchanged, and the slider brings it down to 100.
        QTest::newRow("a number above the range is brought down to 100")
            << true << QByteArray("250\n") << 250 << 100;
        QTest::newRow("a last line without a line end counts")
            << true << QByteArray("60\n70") << 70 << 70;
        QTest::newRow("lines ended by carriage returns")
            << true << QByteArray("60\r85\r") << 85 << 85;
        QTest::newRow("an empty last line gives 0, brought up to 50")
            << true << QByteArray("80\n\n") << 0 << 50;
        // QByteArray("") is empty but not null, so a file of zero bytes is written here, whereas
        // QByteArray() in the first row means no file at all.
        QTest::newRow("an empty file has no lines and gives 0, brought up to 50")
            << true << QByteArray("") << 0 << 50;
        QTest::newRow("no user gives 100 whatever the file holds")
            << false << QByteArray("60\n") << 100 << 100;
        // 3000000000 is above INT_MAX, 2147483647. The result has to stay at that end, because a
        // value that wrapped round to a negative number would put the slider at 50 instead of 100.
        QTest::newRow("a number beyond int saturates and is brought down to 100")
            << true << QByteArray("3000000000\n") << INT_MAX << 100;
        QTest::newRow("a negative number beyond int saturates and is brought up to 50")
            << true << QByteArray("-3000000000\n") << INT_MIN << 50;
        QTest::newRow("the largest int is read as it is")
            << true << QByteArray("2147483647\n") << INT_MAX << 100;
        QTest::newRow("a long run of digits saturates")
            << true << QByteArray("99999999999999999999999999\n") << INT_MAX << 100;
        // kMaxBytes - 3 line ends plus the three bytes of "65\n" make exactly kMaxBytes. The
        // number stands at the very end, so a read that stopped early would miss it.
        QTest::newRow("a file of exactly the size limit is read")
            << true << QByteArray(Prefs::kMaxBytes - 3, '\n') + "65\n"
            << 65 << 65;
    }
    void readingRules()
    {
        QFETCH(bool, hasUser);
        QFETCH(QByteArray, content);
        QFETCH(int, number);
        QFETCH(int, slider);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        QVERIFY(QDir().mkpath(support));
        if (!content.isNull())
            writeFile(Prefs::filePath(support), content);
        // Without a user the path is made from an empty folder name, although the file has been
        // written in the support folder, so its 60 must not turn up.
        const QString path = hasUser ? Prefs::filePath(support) : Prefs::filePath(QString());
        QCOMPARE(Prefs::readValue(path), number);

        FadingWindow target;
        TransWindow trans(&target, hasUser ? support : QString());
        // A new slider stands at 100, and setValue limits what it is given to 50 to 100: 20
        // becomes 50, and INT_MIN does too.
        trans.Slider1->setValue(Prefs::readValue(path));
        QCOMPARE(trans.Slider1->value(), slider);
    }

    // What stands at the file's place is refused, without waiting on it or
    // reading it through, unless it is a small regular file.
    void onlyASmallRegularFileIsRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // In this table 100 is the answer for a file that was refused. The contents written below
        // are different numbers, so 100 cannot come from reading them.
        QTest::newRow("a FIFO with no writer is not waited on") << "fifo"
                                                                << "100";
        QTest::newRow("a sparse file of 300 MB is not read") << "huge"
                                                             << "100";
        QTest::newRow("a file one byte over the limit is not read") << "overLimit"
                                                                    << "100";
        QTest::newRow("an endless device behind a link is not read") << "zeroLink"
                                                                     << "100";
        QTest::newRow("a link to a small regular file is followed") << "fileLink"
                                                                    << "70";
        QTest::newRow("a link that leads nowhere is unreadable") << "danglingLink"
                                                                 << "100";
    }
    void onlyASmallRegularFileIsRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        QVERIFY(QDir().mkpath(support));
        const QString path = Prefs::filePath(support);
        const QByteArray native = QFile::encodeName(path);
        if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading in the ordinary way blocks until some process opens it
            // for writing, and nothing here ever does.
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == QLatin1String("huge")) {
            writeFile(path, "60\n");
            // Growing the file by resize writes no data, so the test stays quick, while the file
            // reports a size of 300 MiB.
            QVERIFY(QFile::resize(path, 300LL * 1024 * 1024));
        } else if (kind == QLatin1String("overLimit")) {
            // kMaxBytes - 2 line ends plus three bytes come to kMaxBytes + 1, the smallest size
            // that must be refused.
            writeFile(path, QByteArray(Prefs::kMaxBytes - 2, '\n') + "65\n");
        } else if (kind == QLatin1String("zeroLink")) {
            // The path is a link, so the decision has to rest on what the link leads to; reading
            // the device itself would never come to an end.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QLatin1String("fileLink")) {
            const QString target = dir.filePath(QStringLiteral("kept"));
            writeFile(target, "70\n");
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("danglingLink")) {
            // A symbolic link can be made although its target does not exist, so the failure shows
            // only when the path is opened.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
        }

        // Read in a child process because a wrong read of the FIFO or the device would hang or
        // grow rather than return a wrong text.
        const std::optional<QString> read = valueTextAside(path);
        QVERIFY2(read, "the read blocked, or outgrew a bounded amount of memory");
        QCOMPARE(*read, expected);
    }

    void aFolderStandingForTheFileReadsAsUnreadable()
    {
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        // mkpath is given the file's own path, so a directory ends up under the name where the
        // preferences file is expected.
        QVERIFY(QDir().mkpath(Prefs::filePath(support)));
        QCOMPARE(Prefs::valueText(Prefs::filePath(support)), QStringLiteral("100"));
    }

    void builtHiddenWithItsControls()
    {
        FadingWindow target;
        // An empty support folder stands for running without a user, so this window has no file to
        // read or write.
        TransWindow trans(&target, QString());
        QVERIFY(!trans.isVisible());
        QCOMPARE(trans.windowTitle(), QStringLiteral("Untitled"));
        QCOMPARE(trans.size(), QSize(234, 112));
        // Offscreen is not Wayland: the opacity is taken, and nothing says
        // otherwise.
        QVERIFY(FadingWindow::opacityIsApplied());
        QVERIFY(!trans.Note);
        QVERIFY(!trans.findChild<QLabel*>(QStringLiteral("Note")));
        QCOMPARE(trans.StaticText3->text(), QStringLiteral("Transparency"));
        QCOMPARE(trans.StaticText1->text(), QStringLiteral("Max"));
        QCOMPARE(trans.StaticText2->text(), QStringLiteral("Min"));
        QCOMPARE(trans.PushButton1->text(), QStringLiteral("Done"));
        QCOMPARE(trans.Slider1->geometry(), QRect(15, 46, 205, 20));
        QCOMPARE(trans.PushButton1->geometry(), QRect(89, 78, 57, 20));
        QCOMPARE(trans.Slider1->minimum(), 50);
        QCOMPARE(trans.Slider1->maximum(), 100);
        QCOMPARE(trans.Slider1->value(), 100);
        QCOMPARE(trans.Slider1->singleStep(), 1);
        QCOMPARE(trans.Slider1->pageStep(), 20);
        // The labels speak of transparency while the slider's value is the opacity. Max therefore
        // sits on the left, where the slider's lowest value, 50, lies.
        QVERIFY(trans.StaticText1->geometry().center().x() < trans.StaticText2->geometry().x());
    }

    void everyValueChangeSetsTheOpacityAtOnce()
    {
        FadingWindow target;
        target.show();
        target.setTransparency(1.0f);
        TransWindow trans(&target, QString());
        trans.show();
        trans.Slider1->setValue(63);
        QVERIFY(sameAlpha(target.Transparency(), 0.63f));
        // While the thumb is held, each position applies before the release.
        trans.Slider1->setSliderDown(true);
        // With the slider held down, setSliderPosition acts like a drag. Each new position becomes
        // the value at once only while the slider's tracking is on, so turning tracking off would
        // break these checks.
        trans.Slider1->setSliderPosition(71);
        QVERIFY(sameAlpha(target.Transparency(), 0.71f));
        trans.Slider1->setSliderPosition(50);
        QVERIFY(sameAlpha(target.Transparency(), 0.5f));
        trans.Slider1->setSliderDown(false);
        // The keyboard moves it by one.
        QTest::keyClick(trans.Slider1, Qt::Key_Right);
        QCOMPARE(trans.Slider1->value(), 51);
        QVERIFY(sameAlpha(target.Transparency(), 0.51f));
    }

    void updateTransAppliesTheSliderValue()
    {
        FadingWindow target;
        target.show();
        TransWindow trans(&target, QString());
        // With the slider's signals blocked, moving it to 77 does not reach the target, which
        // stays at 0. The change that follows can then come only from UpdateTrans.
        const QSignalBlocker quiet(trans.Slider1);
        trans.Slider1->setValue(77);
        QCOMPARE(target.Transparency(), 0.0f);
        trans.UpdateTrans();
        QVERIFY(sameAlpha(target.Transparency(), 0.77f));
    }

    void doneStoresTheValueAndTheNextStartReadsIt_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file; "-": no support folder
        QTest::newRow("no file stored yet") << QByteArray();
        QTest::newRow("a leftover file is replaced") << QByteArray("90\n");
        QTest::newRow("a missing support folder is made") << QByteArray("-");
    }
    void doneStoresTheValueAndTheNextStartReadsIt()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        // The "-" row leaves the support folder out, so that storing the value has to create it.
        // The same mark is kept from being written as file content below.
        if (before != "-")
            QVERIFY(QDir().mkpath(support));
        if (!before.isNull() && before != "-")
            writeFile(Prefs::filePath(support), before);

        FadingWindow target;
        target.show();
        TransWindow trans(&target, support);
        trans.show();
        trans.Slider1->setValue(50);
        QSignalSpy done(&trans, &TransWindow::done);
        QTest::mouseClick(trans.PushButton1, Qt::LeftButton);
        QCOMPARE(done.size(), 1);
        QVERIFY(!trans.isVisible());
        QCOMPARE(contentsOf(Prefs::filePath(support)), QByteArray("50\n"));
        // Nothing but the file is left behind in the folder.
        QCOMPARE(QDir(support).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Prefs")});

        // The next run: a new window set from the file ends at 0.5.
        FadingWindow nextTarget;
        nextTarget.show();
        nextTarget.setTransparency(0.6f);
        TransWindow next(&nextTarget, support);
        next.Slider1->setValue(Prefs::readValue(Prefs::filePath(support)));
        QCOMPARE(next.Slider1->value(), 50);
        // Setting the slider from 100 to 50 has already changed the opacity, so 0.6 is written
        // again. Reaching 0.5 is then the work of UpdateTrans alone.
        nextTarget.setTransparency(0.6f);
        next.UpdateTrans();
        QVERIFY(sameAlpha(nextTarget.Transparency(), 0.5f));
    }

    void doneWithoutAnAccountStoresNothingAndStillFinishes()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        trans.show();
        QSignalSpy done(&trans, &TransWindow::done);
        trans.PushButton1_Action();
        QCOMPARE(done.size(), 1);
        QVERIFY(!trans.isVisible());
        // An empty support folder must not be replaced by a default one in the user's data folder.
        QVERIFY(!QDir(m_home.path() + QStringLiteral("/data/Tavrel")).exists());
    }

    // Escape goes back to what was stored when the window was shown: the
    // slider, the window's opacity and, as the main window removes the file
    // while the setting is made, the file with the value it held. No new
    // value is stored; "Done" stays the way to keep one.
    void escapePutsTheStoredSettingBack_data()
    {
        QTest::addColumn<QByteArray>("stored"); // null: no file
        QTest::addColumn<int>("shownAt");       // the slider as the window shows
        QTest::addColumn<int>("movedTo");
        QTest::addColumn<int>("slider"); // after Escape
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("a stored 75, moved to 55, is 75 again, and kept")
            << QByteArray("75\n") << 75 << 55 << 75 << QByteArray("75\n");
        // The slider stands at 80 when the window is shown, but the file holds 60, and the stored
        // value wins over the slider's position.
        QTest::newRow("a stored 60 comes back though the slider stood elsewhere")
            << QByteArray("60\n") << 80 << 90 << 60 << QByteArray("60\n");
        // The file gets its own 20 back, not the 50 that the slider and the opacity are limited
        // to.
        QTest::newRow("a stored 20 is kept as 20, the slider shows 50")
            << QByteArray("20\n") << 50 << 70 << 50 << QByteArray("20\n");
        QTest::newRow("a stored 75 left where it was is still 75")
            << QByteArray("75\n") << 75 << 75 << 75 << QByteArray("75\n");
        // With no file to go by, the slider's position at the moment of showing, 85, is what
        // Escape returns to.
        QTest::newRow("nothing stored: the value before, and still no file")
            << QByteArray() << 85 << 50 << 85 << QByteArray();
    }
    void escapePutsTheStoredSettingBack()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, shownAt);
        QFETCH(int, movedTo);
        QFETCH(int, slider);
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        const QString prefs = Prefs::filePath(support);
        QVERIFY(QDir().mkpath(support));
        if (!stored.isNull())
            writeFile(prefs, stored);

        FadingWindow target;
        target.show();
        TransWindow trans(&target, support);
        trans.Slider1->setValue(shownAt);
        // The order matters: the window takes note of the stored value when it is shown, so the
        // file must be in place before this and may be removed only afterwards.
        trans.show();
        trans.activateWindow();
        // Activation can take a few turns of the event loop, and the key press below goes to the
        // focus widget, which is known only once the window is active.
        QTRY_COMPARE(QApplication::activeWindow(), &trans);
        QFile::remove(prefs); // as opening the window from the toolbar does
        trans.Slider1->setValue(movedTo);
        QVERIFY(sameAlpha(target.Transparency(), float(movedTo / 100.0)));

        QSignalSpy done(&trans, &TransWindow::done);
        QSignalSpy cancelled(&trans, &TransWindow::cancelled);
        // Escape reaches the window from whichever control has the keyboard.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : static_cast<QWidget*>(&trans),
                        Qt::Key_Escape);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(done.size(), 0);
        QVERIFY(!trans.isVisible());
        QCOMPARE(trans.Slider1->value(), slider);
        QVERIFY(sameAlpha(target.Transparency(), float(slider / 100.0)));
        // A null entry means there was no file before, and going back must not create one.
        if (file.isNull())
            QVERIFY(!QFile::exists(prefs));
        else
            QCOMPARE(contentsOf(prefs), file);
        // Nothing else is left in the folder.
        QCOMPARE(QDir(support).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 file.isNull() ? QStringList() : QStringList{QStringLiteral("Prefs")});
    }

    // Shown again, the window takes note afresh: a value kept with "Done" is
    // what a later Escape goes back to.
    void escapeGoesBackToTheValueDoneKept()
    {
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        FadingWindow target;
        target.show();
        TransWindow trans(&target, support);
        trans.show();
        trans.Slider1->setValue(70);
        // Done stores 70 and hides the window, so the show() that follows is a fresh start with 70
        // as the stored value.
        trans.PushButton1_Action();
        trans.show();
        QFile::remove(Prefs::filePath(support));
        // 95 is neither the kept 70 nor the 100 the slider began with, so the final 70 can come
        // only from what the second show() noted.
        trans.Slider1->setValue(95);
        QTest::keyClick(trans.Slider1, Qt::Key_Escape);
        QVERIFY(!trans.isVisible());
        QCOMPARE(trans.Slider1->value(), 70);
        QVERIFY(sameAlpha(target.Transparency(), 0.7f));
        QCOMPARE(contentsOf(Prefs::filePath(support)), QByteArray("70\n"));
    }

    // A screen reader hears what the slider sets, and its value.
    void theSliderSaysWhatItSetsAndItsValue()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        trans.show();
        trans.Slider1->setValue(64);
        // Qt keeps ownership of the interface it returns, so the test must not delete it.
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(trans.Slider1);
        QVERIFY(slider);
        QCOMPARE(slider->role(), QAccessible::Slider);
        // Leaving out the first letter lets the match accept the word with either a capital or a
        // small o.
        QVERIFY(slider->text(QAccessible::Name).contains(QStringLiteral("pacity")));
        QVERIFY(slider->valueInterface());
        QCOMPARE(slider->valueInterface()->currentValue().toInt(), 64);
        QCOMPARE(slider->valueInterface()->minimumValue().toInt(), 50);
        QCOMPARE(slider->valueInterface()->maximumValue().toInt(), 100);
        QTest::keyClick(trans.Slider1, Qt::Key_Left);
        QCOMPARE(slider->valueInterface()->currentValue().toInt(), 63);
    }

    // Quitting first closes every window and gives up if one refuses: the
    // open transparency window must not keep the run from ending.
    void theRunEndsWhileTheWindowIsUp()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        trans.show();
        trans.Slider1->setValue(64);
        // quit() has no effect before exec() is running, so it is queued to run as soon as the
        // event loop starts.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        // If a window refuses to close and the quit is dropped, this ends the loop with 1 after 20
        // seconds, so the comparison with 0 fails instead of the test hanging.
        connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        giveUp.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!trans.isVisible());
        // Closing on quit is not the same as Escape: with nothing stored, Escape would put back
        // the 100 the slider had when shown, while here it stays at 64.
        QCOMPARE(trans.Slider1->value(), 64);
    }
};

QTEST_MAIN(TestTransWindow)
#include "tst_transwindow.moc"
