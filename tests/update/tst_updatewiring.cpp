// SPDX-License-Identifier: MIT
// The main window's part in updates: it asks the update server when it
// opens, and "Check for Updates.." shows the download window, which starts
// its own transfer. Switched off, it sends nothing and says where updates
// come from.

#include "app/App.h"
#include "app/tavrelWindow.h"
#include "common/PrivateHome.h"
#include "common/TestHttpServer.h"
#include "net/HTTPSocket.h"
#include "update/Download.h"
#include "update/QuestionAnswerer.h"
#include "update/UpdateSwitch.h"
#include "update/Window4.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(TestHttpServer::Reply)

namespace {
constexpr int patience = 30000;
TestHttpServer* g_server = nullptr;
} // namespace

class tst_UpdateWiring : public QObject
{
    Q_OBJECT

private slots:
    void theMainWindowAsksAtOpenAndOffers();
    void checkForUpdatesShowsTheDownloadWindow_data();
    void checkForUpdatesShowsTheDownloadWindow();
    void switchedOffNothingIsSent();
};

void tst_UpdateWiring::theMainWindowAsksAtOpenAndOffers()
{
    if (!UpdateSwitch::builtIn())
        QSKIP("built without the update check");
    g_server->route("/velmo/messTavrel2_4unreg.txt",
                    TestHttpServer::ok("A New Update is available, download it now?\nbye\n"));
    QuestionAnswerer answerer(QMessageBox::No);
    tavrelWindow window;
    QTRY_COMPARE_WITH_TIMEOUT(answerer.asked.size(), 1, patience);
    QCOMPARE(window.ListBox1->count(), 2);
    QVERIFY(window.ListBox1->isHidden());
    QVERIFY(!Download::current());
}

void tst_UpdateWiring::checkForUpdatesShowsTheDownloadWindow_data()
{
    QTest::addColumn<TestHttpServer::Reply>("image");
    QTest::addColumn<QString>("outcome");
    // The menu item, chosen while another window (a job's progress window)
    // is in front, does what it does from the main window.
    QTest::addColumn<bool>("fromAnotherWindow");
    QTest::newRow("a short reply is no update")
        << TestHttpServer::ok(QByteArray(9999, 'd')) << Download::noUpdatesText << false;
    QTest::newRow("a reply without a length that never ends is a failure")
        << TestHttpServer::endless() << Download::noSizeText << false;
    QTest::newRow("chosen while another window is in front")
        << TestHttpServer::ok(QByteArray(9999, 'd')) << Download::noUpdatesText << true;
}

void tst_UpdateWiring::checkForUpdatesShowsTheDownloadWindow()
{
    QFETCH(TestHttpServer::Reply, image);
    QFETCH(QString, outcome);
    QFETCH(bool, fromAnotherWindow);
    if (!UpdateSwitch::builtIn())
        QSKIP("built without the update check");
    g_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok("nothing new\n"));
    g_server->route("/velmo/Tavrel2_4unreg.dmg", image);
    tavrelWindow window;
    QWidget front;
    if (fromAnotherWindow) {
        window.show();
        front.show();
        front.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &front);
        App::instance()->menuItem(QStringLiteral("Update"))->trigger();
    } else {
        QCOMPARE(window.handleMenuItem(QStringLiteral("Update")), false);
    }
    QPointer<Download> download = Download::current();
    QVERIFY(download);
    QVERIFY(download->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(Window4::current(), patience);
    QCOMPARE(Window4::current()->StaticText1->text(), outcome);
    QVERIFY(g_server->paths.contains("/velmo/Tavrel2_4unreg.dmg"));
    delete Window4::current();
}

void tst_UpdateWiring::switchedOffNothingIsSent()
{
    // Whatever the server would offer, it is never asked.
    g_server->route("/velmo/messTavrel2_4unreg.txt",
                    TestHttpServer::ok("A New Update is available, download it now?\nbye\n"));
    g_server->route("/velmo/Tavrel2_4unreg.dmg", TestHttpServer::ok(QByteArray(20000, 'd')));
    g_server->route("/after", TestHttpServer::ok("here\n"));
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QFile setting(config + QStringLiteral("/tavrel.conf"));
    QVERIFY(QDir().mkpath(config));
    QVERIFY(setting.open(QIODevice::WriteOnly));
    setting.write("UpdateCheck=false\n");
    setting.close();
    const auto removeSetting = qScopeGuard([&setting] { setting.remove(); });
    const qsizetype before = g_server->paths.size();

    QuestionAnswerer answerer(QMessageBox::Yes);
    tavrelWindow window;
    QVERIFY(!window.HTTPSocket1->IsConnected());
    QCOMPARE(window.handleMenuItem(QStringLiteral("Update")), false);
    QTRY_VERIFY_WITH_TIMEOUT(Window4::current(), patience);
    QCOMPARE(Window4::current()->StaticText1->text(), UpdateSwitch::packageManagerText);
    QVERIFY(!window.HTTPSocket1->IsConnected());
    // No download window is left open, neither shown nor hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!Download::current(), patience);

    // A request made now reaches the server after anything the window could
    // have sent: only it arrives.
    HTTPSocket probe;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    bool completed = false;
    connect(&probe, &HTTPSocket::DownloadComplete, this, [&completed] { completed = true; });
    probe.Get(QStringLiteral("http://") + g_server->hostPort() + QStringLiteral("/after"),
              folder.filePath(QStringLiteral("after")));
    QTRY_VERIFY_WITH_TIMEOUT(completed, patience);
    QCOMPARE(g_server->paths.mid(before), QList<QByteArray>{"/after"});
    QVERIFY(answerer.asked.isEmpty());
    delete Window4::current();
}

int main(int argc, char** argv)
{
    PrivateHome home(false);
    if (!home.isValid())
        return 1;
    App app(argc, argv);
    TestHttpServer server;
    g_server = &server;
    qputenv("TAVREL_UPDATE_HOST", server.hostPort().toLatin1());
    qputenv("TAVREL_DOWNLOAD_HOST", server.hostPort().toLatin1());
    tst_UpdateWiring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatewiring.moc"
