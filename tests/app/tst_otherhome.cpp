// SPDX-License-Identifier: MIT
// Root running the program with another user's environment (HOME, the XDG
// folders, the runtime folder of that user, as `sudo -E` leaves them) makes
// nothing inside that user's folders: the support folder, the stored
// transparency, the run journal, the hand-over socket and the update on the
// Desktop all go to the effective user's own home. That home is the test's
// own folder, standing in for the password database's, so that the test
// never touches a real account's home.
#include "app/App.h"
#include "app/tavrelWindow.h"
#include "appearance/TransWindow.h"
#include "base/Paths.h"
#include "common/AsProgram.h"
#include "common/TestHttpServer.h"
#include "common/Tree.h"
#include "update/Download.h"
#include "update/UpdateSwitch.h"
#include "update/Window4.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

// Every entry below `root` with its owner, mode, size and times: what a
// change of any kind would show.
QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    for (QString path = root; !path.isEmpty(); path = it.hasNext() ? it.next() : QString()) {
        struct stat st
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &st);
        out << QStringLiteral("%1 %2:%3 %4 %5 %6.%7")
                   .arg(path)
                   .arg(st.st_uid)
                   .arg(st.st_gid)
                   .arg(st.st_mode, 0, 8)
                   .arg(st.st_size)
                   .arg(st.st_mtim.tv_sec)
                   .arg(st.st_mtim.tv_nsec);
    }
    out.sort();
    return out;
}

bool makeFolder(const QString& path, uid_t owner, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::mkdir(p.constData(), mode) == 0 && ::chmod(p.constData(), mode) == 0 &&
           ::chown(p.constData(), owner, owner) == 0;
}

} // namespace

class TestOtherHome : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_other;    // the other user's home
    QString m_runtime;  // the other user's runtime folder
    QString m_own;      // the effective user's home
    QStringList m_kept; // the other user's folders as they were

    // Sets the environment of one case: `home`, and the XDG folders in the
    // other user's home when `xdg`, unset otherwise.
    void environment(const QString& home, bool xdg)
    {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
        const QList<std::pair<const char*, const char*>> folders{
            {"XDG_DATA_HOME", "/.local/share"},
            {"XDG_STATE_HOME", "/.local/state"},
            {"XDG_CONFIG_HOME", "/.config"}};
        for (const auto& [var, place] : folders) {
            if (!xdg)
                qunsetenv(var);
            else
                qputenv(var, QFile::encodeName(m_other + QLatin1String(place)));
        }
    }

    static void cases();

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_other = m_dir.filePath(QStringLiteral("other"));
        m_runtime = m_dir.filePath(QStringLiteral("other-runtime"));
        m_own = m_dir.filePath(QStringLiteral("own"));
        QVERIFY(makeFolder(m_other, kOtherUser, 0755));
        QVERIFY(makeFolder(m_other + QStringLiteral("/.local"), kOtherUser, 0700));
        QVERIFY(makeFolder(m_other + QStringLiteral("/.local/share"), kOtherUser, 0700));
        QVERIFY(makeFolder(m_other + QStringLiteral("/Desktop"), kOtherUser, 0755));
        QVERIFY(makeFolder(m_runtime, kOtherUser, 0700));
        QVERIFY(makeFolder(m_own, ::geteuid(), 0700));
        qputenv("TAVREL_TEST_ACCOUNT_HOME", QFile::encodeName(m_own));
        Paths::setAccountHomeForTesting(m_own);
        m_kept = snapshot(m_other) + snapshot(m_runtime);
    }

    void cleanup()
    {
        QCOMPARE(snapshot(m_other) + snapshot(m_runtime), m_kept);
        QDir(m_own).removeRecursively();
        QVERIFY(makeFolder(m_own, ::geteuid(), 0700));
    }

    // A run of the program with a job to do, a window of its own (so that it
    // would listen for hand-overs) and its journal: the job is done, and
    // everything the run keeps is in the effective user's home.
    void aRunWorksInTheOwnHome_data() { cases(); }
    void aRunWorksInTheOwnHome()
    {
        QFETCH(bool, otherHome);
        QFETCH(bool, xdg);
        environment(otherHome ? m_other : m_own, xdg);
        QTemporaryDir work;
        writeTestFile(work.filePath(QStringLiteral("Photos/a.txt")), "a");
        QProcess p;
        const auto end = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        startAsProgram(p, work.path(), {QStringLiteral("--format"), "gzip", "Photos"});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath(QStringLiteral("Photos.tgz"))),
                                 120000);
        p.terminate();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFileInfo(m_own + QStringLiteral("/.local/state/tavrel/runs")).isDir());
    }

    // The window's support folder and stored transparency, and an update
    // fetched to the Desktop.
    void theWindowKeepsItsFilesInTheOwnHome_data() { cases(); }
    void theWindowKeepsItsFilesInTheOwnHome()
    {
        QFETCH(bool, otherHome);
        QFETCH(bool, xdg);
        environment(otherHome ? m_other : m_own, xdg);
        const QString support = m_own + QStringLiteral("/.local/share/Tavrel");
        {
            tavrelWindow window;
            QCOMPARE(window.supportFolder(), support);
            QVERIFY(QFileInfo(support).isDir());
            window.transWindow()->Slider1->setValue(70);
            window.transWindow()->PushButton1->click();
        }
        QFile prefs(support + QStringLiteral("/Prefs"));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QCOMPARE(prefs.readAll(), QByteArray("70\n"));

        if (!UpdateSwitch::enabled())
            return;
        TestHttpServer server;
        QVERIFY(server.isListening());
        qputenv("TAVREL_DOWNLOAD_HOST", server.hostPort().toLatin1());
        const QByteArray image(20000, 'i');
        server.route(Download::imagePath.toLatin1(), TestHttpServer::ok(image));
        QPointer<Download> download = Download::instance();
        QSignalSpy shown(download.data(), &Download::resultShown);
        QVERIFY(shown.wait(30000));
        QFile saved(m_own + QStringLiteral("/Desktop/") + Download::imageName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), image);
        delete Download::current();
        delete Window4::current();
    }
};

void TestOtherHome::cases()
{
    QTest::addColumn<bool>("otherHome"); // HOME is the other user's
    QTest::addColumn<bool>("xdg");       // the XDG folders are given, in the other user's home
    QTest::newRow("the other user's HOME") << true << false;
    QTest::newRow("the other user's HOME and XDG folders") << true << true;
    QTest::newRow("an own HOME with the other user's XDG folders") << false << true;
}

int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, [] {
            Paths::setAccountHomeForTesting(qEnvironmentVariable("TAVREL_TEST_ACCOUNT_HOME"));
        }))
        return *status;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "SKIP: playing another user's home needs root\n");
        return 77;
    }
    App app(argc, argv);
    TestOtherHome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_otherhome.moc"
