// SPDX-License-Identifier: MIT
// Tavrel on a Wayland desktop: a headless compositor of the test's own, with
// an X server beside it (XWayland). Where X is offered the program runs on
// it, and its opacity reaches the X server; where the user chose Wayland, or
// only Wayland is there, it runs on Wayland, its jobs work, and the
// transparency window says what the desktop does not allow. The program
// runs as the real binary; which platform it talks to is read from outside:
// its windows on the X server, and the Wayland requests it sends (the
// library's own WAYLAND_DEBUG trace). The test itself runs on Wayland.

#include "app/App.h"
#include "appearance/FadingWindow.h"
#include "appearance/Prefs.h"
#include "appearance/TransWindow.h"
#include "common/PrivateHome.h"
#include "xserver/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <future>
#include <memory>

namespace {
// A trace larger than this is not read further: the lines looked for come
// with the first window.
constexpr qint64 kTraceBound = 16 << 20;

QByteArray readBounded(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(kTraceBound) : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A headless compositor with XWayland, in a folder of its own: its runtime
// folder (private, as Wayland wants it), its log, and the name of the X
// display its XWayland listens on, which it picks itself.
class Weston
{
public:
    // Empty when the compositor and its X server are up; else why not.
    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (weston.isEmpty())
            return QStringLiteral("weston is not installed");
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        if (!QDir().mkdir(m_runtime) ||
            !QFile::setPermissions(m_runtime,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QStringLiteral("no runtime folder");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "WAYLAND_DEBUG"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("weston.out")));
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("weston.out")));
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.start(weston, {QStringLiteral("--backend=headless-backend.so"),
                                 QStringLiteral("--xwayland"), QStringLiteral("--idle-time=0"),
                                 QStringLiteral("--width=1024"), QStringLiteral("--height=768"),
                                 QStringLiteral("--socket=") + socket(),
                                 QStringLiteral("--log=") + logPath()});
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("weston did not start");

        // The log names the display once the X socket listens; XWayland
        // itself starts with the first client.
        static const QRegularExpression listening(
            QStringLiteral("xserver listening on display :(\\d+)"));
        const QDeadlineTimer grace(20000);
        while (m_display.isEmpty() || !QFileInfo::exists(m_runtime + QLatin1Char('/') + socket())) {
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("weston ended: ") + QString::fromUtf8(log().right(2000));
            if (grace.hasExpired())
                return QStringLiteral("weston offered no Wayland socket and X display in time");
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(log()));
            if (m.hasMatch())
                m_display = QLatin1Char(':') + m.captured(1);
            QThread::msleep(50);
        }
        // The X server answers, within a bound: a connection that waits is
        // ended by stopping the compositor.
        const QByteArray display = m_display.toLatin1();
        auto answered = std::async(std::launch::async,
                                   [display] { return XServer(display.constData()).isValid(); });
        if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            stop();
            answered.wait();
            return QStringLiteral("XWayland did not answer");
        }
        if (!answered.get())
            return QStringLiteral("XWayland refused the connection: ") +
                   QString::fromUtf8(log().right(2000));
        return QString();
    }

    ~Weston() { stop(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString socket() const { return QStringLiteral("tavrel-test"); }
    QString runtime() const { return m_runtime; }
    QString display() const { return m_display; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("weston.log")); }
    QByteArray log() const { return readBounded(logPath()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_runtime;
    QString m_display;
};

Weston* g_weston = nullptr;
PrivateHome* g_home = nullptr;

const QByteArray kMainTitle = "Tavrel";

bool tracedWaylandWindow(const QByteArray& trace, const QString& title = QStringLiteral("Tavrel"))
{
    const QRegularExpression request(QStringLiteral("-> xdg_toplevel@\\d+\\.set_title\\(\"%1\"\\)")
                                         .arg(QRegularExpression::escape(title)));
    return request.match(QString::fromUtf8(trace)).hasMatch();
}

// Tavrel, run for one case: its environment is the session's, a trace of
// its Wayland requests goes to a file.
class Run
{
public:
    // `withX`: DISPLAY names the compositor's X server. `platform`: the
    // QT_QPA_PLATFORM given, null for none.
    Run(bool withX, const QByteArray& platform)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        if (!platform.isNull())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        if (withX)
            env.insert(QStringLiteral("DISPLAY"), g_weston->display());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), g_weston->socket());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), g_weston->runtime());
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr")));
    }
    ~Run() { stop(); }

    void start(const QString& dir, const QStringList& arguments)
    {
        m_process.setWorkingDirectory(dir);
        m_process.start(qEnvironmentVariable("TAVREL_BIN"), arguments);
    }

    // Ends a Tavrel that runs on; it quits cleanly on SIGTERM.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Its exit status once it ended by itself within a generous bound; -1
    // when it had to be stopped or crashed.
    int awaitExit()
    {
        if (!m_process.waitForFinished(180000))
            stop();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QByteArray trace() const { return readBounded(m_dir.filePath(QStringLiteral("stderr"))); }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

QString prefsFile()
{
    return g_home->path() + QStringLiteral("/data/Tavrel/Prefs");
}

// Files below `root`, each with its content, in a stable order.
QStringList tree(const QString& root)
{
    QStringList out;
    const QDir base(root);
    const QStringList names =
        base.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const QString path = base.filePath(name);
        if (QFileInfo(path).isDir()) {
            out << name + QLatin1Char('/');
            for (const QString& inner : tree(path))
                out << name + QLatin1Char('/') + inner;
        } else {
            QFile f(path);
            out << name + QLatin1Char('=') +
                       QString::fromUtf8(f.open(QIODevice::ReadOnly) ? f.read(4096) : "?");
        }
    }
    return out;
}

void makeSampleFolder(const QString& root)
{
    writeFile(root + QStringLiteral("/a.txt"), "first\n");
    writeFile(root + QStringLiteral("/inner/b.txt"), "second\n");
}
} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(qEnvironmentVariable("TAVREL_BIN")).isExecutable());
        QVERIFY(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
    }

    void cleanup() { QFile::remove(prefsFile()); }

    // A Wayland session that also offers X, and no choice made: the program
    // runs on X, where its main window shows at 0.6 and then takes the
    // stored setting, as the server holds it.
    void xIsUsedWhereTheSessionOffersIt()
    {
        writeFile(prefsFile(), "75\n");
        XServer x(g_weston->display().toLatin1().constData());
        QVERIFY(x.isValid());
        QTemporaryDir dir;
        Run run(true, QByteArray());
        run.start(dir.path(), {});
        QVERIFY(run.process().waitForStarted());

        QList<WId> windows;
        const QDeadlineTimer appears(30000);
        while (windows.isEmpty() && !appears.hasExpired() &&
               run.process().state() == QProcess::Running) {
            QThread::msleep(2);
            windows = x.windowsOf(run.process().processId(), kMainTitle);
        }
        QCOMPARE(windows.size(), 1);
        // Each value the server held, once, in order; before the first the
        // window may have had none.
        QStringList seen;
        const QDeadlineTimer settles(10000);
        while (!seen.contains(QStringLiteral("0.750")) && !settles.hasExpired()) {
            const QString now = x.opacity(windows.first());
            if (now != QLatin1String("none") && (seen.isEmpty() || seen.last() != now))
                seen << now;
            QThread::msleep(2);
        }
        QCOMPARE(seen, QStringList({QStringLiteral("0.600"), QStringLiteral("0.750")}));
        QVERIFY(!tracedWaylandWindow(run.trace()));
        run.stop();
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    }

    // The user's choice of Wayland stands though X is offered: the main
    // window is made through the compositor, and the X server never sees it.
    void theUsersChoiceOfWaylandStands_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("QT_QPA_PLATFORM=wayland") << QByteArray("wayland") << QStringList();
        QTest::newRow("-platform wayland") << QByteArray() << QStringList({"-platform", "wayland"});
        QTest::newRow("--platform wayland")
            << QByteArray() << QStringList({"--platform", "wayland"});
        QTest::newRow("-platform=wayland") << QByteArray() << QStringList({"-platform=wayland"});
        QTest::newRow("the command line wins over QT_QPA_PLATFORM=xcb")
            << QByteArray("xcb") << QStringList({"--platform=wayland"});
    }
    void theUsersChoiceOfWaylandStands()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QStringList, arguments);
        XServer x(g_weston->display().toLatin1().constData());
        QVERIFY(x.isValid());
        QTemporaryDir dir;
        Run run(true, environment);
        run.start(dir.path(), arguments);
        QVERIFY(run.process().waitForStarted());
        const QDeadlineTimer appears(30000);
        while (!tracedWaylandWindow(run.trace()) && !appears.hasExpired() &&
               run.process().state() == QProcess::Running)
            QThread::msleep(20);
        QVERIFY2(tracedWaylandWindow(run.trace()), run.trace().right(2000).constData());
        // Were it on X as well, its window would be there by now.
        QTest::qWait(500);
        QCOMPARE(x.windowsOf(run.process().processId(), kMainTitle), QList<WId>());
        QCOMPARE(run.process().state(), QProcess::Running);
        run.stop();
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    }

    // Only Wayland: a compression and an expansion run to their end, each
    // on Wayland. Each is a batch: its progress window, titled with its
    // item, is the one window it makes.
    void jobsCompleteWhereOnlyWaylandIsThere()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("some folder"));
        makeSampleFolder(folder);
        {
            Run run(false, QByteArray());
            run.start(dir.path(), {QStringLiteral("--quit-when-done"), QStringLiteral("--format"),
                                   QStringLiteral("gzip"), folder});
            QCOMPARE(run.awaitExit(), 0);
            QVERIFY(tracedWaylandWindow(run.trace(), QStringLiteral("some folder")));
            QVERIFY(!tracedWaylandWindow(run.trace()));
        }
        const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
        QVERIFY(QDir().mkdir(unpacked));
        QCOMPARE(QProcess::execute(QStringLiteral("tar"),
                                   {QStringLiteral("-xzf"), folder + QStringLiteral(".tgz"),
                                    QStringLiteral("-C"), unpacked}),
                 0);
        QCOMPARE(tree(unpacked + QStringLiteral("/some folder")), tree(folder));

        const QString zipped = dir.filePath(QStringLiteral("zipped"));
        makeSampleFolder(zipped);
        QProcess zip;
        zip.setWorkingDirectory(zipped);
        zip.start(QStringLiteral("zip"),
                  {QStringLiteral("-qr"), QStringLiteral("../pack.zip"), QStringLiteral(".")});
        QVERIFY(zip.waitForFinished(60000));
        QCOMPARE(zip.exitCode(), 0);
        {
            Run run(false, QByteArray());
            run.start(dir.path(), {QStringLiteral("--quit-when-done"), dir.filePath("pack.zip")});
            QCOMPARE(run.awaitExit(), 0);
            QVERIFY(tracedWaylandWindow(run.trace(), QStringLiteral("pack.zip")));
            QVERIFY(!tracedWaylandWindow(run.trace()));
        }
        QCOMPARE(tree(dir.filePath(QStringLiteral("pack"))), tree(zipped));
    }

    // On Wayland the transparency window says that the desktop ignores the
    // setting, below its controls, which stay as they are; the setting is
    // still kept.
    void theTransparencyWindowTellsWhatTheDesktopIgnores()
    {
        QVERIFY(!FadingWindow::opacityIsApplied());
        QTemporaryDir dir;
        const QString support = dir.filePath(QStringLiteral("Tavrel"));
        FadingWindow target;
        target.show();
        TransWindow trans(&target, support);
        trans.show();
        QVERIFY(QTest::qWaitForWindowExposed(&trans));

        QVERIFY(trans.Note);
        QVERIFY(trans.Note->isVisible());
        QCOMPARE(trans.Note->textFormat(), Qt::PlainText);
        QVERIFY(trans.Note->text().startsWith(
            QLatin1String("This desktop does not let programs change a window's transparency.")));
        QCOMPARE(trans.Slider1->geometry(), QRect(15, 46, 205, 20));
        QCOMPARE(trans.PushButton1->geometry(), QRect(89, 78, 57, 20));
        QCOMPARE(trans.width(), 234);
        // The whole text fits, below the button and inside the window.
        const QRect note = trans.Note->geometry();
        QVERIFY(note.top() > trans.PushButton1->geometry().bottom());
        QVERIFY(trans.rect().contains(note));
        QVERIFY(trans.Note->heightForWidth(note.width()) <= note.height());

        trans.Slider1->setValue(60);
        QSignalSpy done(&trans, &TransWindow::done);
        trans.PushButton1->click();
        QCOMPARE(done.size(), 1);
        QVERIFY(!trans.isVisible());
        QCOMPARE(Prefs::readValue(Prefs::filePath(support)), 60);
    }
};

int main(int argc, char** argv)
{
    PrivateHome home(false);
    if (!home.isValid())
        return 1;
    g_home = &home;
    Weston weston;
    const QString failure = weston.start();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(failure));
        return 77;
    }
    g_weston = &weston;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(weston.runtime()));
    qputenv("WAYLAND_DISPLAY", weston.socket().toLatin1());
    qputenv("QT_QPA_PLATFORM", "wayland");
    qunsetenv("DISPLAY");
    App app(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
