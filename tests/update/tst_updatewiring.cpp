// The main window's part in updates: it asks the update server when it
// opens, and "Check for Updates.." shows the download window, which starts
// its own transfer.

#include "app/App.h"
#include "app/tavrelWindow.h"
#include "framework/TestHttpServer.h"
#include "update/Download.h"
#include "update/QuestionAnswerer.h"
#include "update/Window4.h"

#include <QLabel>
#include <QListWidget>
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
};

void tst_UpdateWiring::theMainWindowAsksAtOpenAndOffers()
{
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
    QTest::newRow("a short reply is no update") << TestHttpServer::ok(QByteArray(9999, 'd'))
                                                << QStringLiteral("No New Updates are available");
    QTest::newRow("a reply without a length that never ends is a failure")
        << TestHttpServer::endless() << QStringLiteral("Download failed: the server gave no size");
}

void tst_UpdateWiring::checkForUpdatesShowsTheDownloadWindow()
{
    QFETCH(TestHttpServer::Reply, image);
    QFETCH(QString, outcome);
    g_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok("nothing new\n"));
    g_server->route("/velmo/Tavrel2_4unreg.dmg", image);
    tavrelWindow window;
    QCOMPARE(window.handleMenuItem(QStringLiteral("Update")), false);
    QPointer<Download> download = Download::current();
    QVERIFY(download);
    QVERIFY(download->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(Window4::current(), patience);
    QCOMPARE(Window4::current()->StaticText1->text(), outcome);
    QVERIFY(g_server->paths.contains("/velmo/Tavrel2_4unreg.dmg"));
    delete Window4::current();
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    App app(argc, argv);
    TestHttpServer server;
    g_server = &server;
    qputenv("TAVREL_UPDATE_HOST", server.hostPort().toLatin1());
    qputenv("TAVREL_DOWNLOAD_HOST", server.hostPort().toLatin1());
    tst_UpdateWiring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatewiring.moc"
