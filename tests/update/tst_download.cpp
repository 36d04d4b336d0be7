// SPDX-License-Identifier: MIT
// The update download window against a real local server: the outcome of
// each kind of reply, hostile ones included, what lands on the Desktop (and
// what never does), the progress bar, socket errors and the result window.

#include "base/Paths.h"
#include "common/TestHttpServer.h"
#include "common/Tree.h"
#include "gui/Controls.h"
#include "update/Download.h"
#include "update/UpdateSwitch.h"
#include "update/Window4.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

// Runs the update download against replies set up on a local server and compares the text of the
// result window and the contents of the Desktop with what each reply should give. The program
// under test is steered through environment variables: HOME points to a temporary folder for the
// whole run, and TAVREL_DOWNLOAD_HOST to a server made anew for each row. A test first routes its
// reply, then gets the Download window, whose transfer runs while the test waits in the event
// loop. Window4, the result window, is also tested alone. Both windows are shared instances, so
// they are deleted after each row.
Q_DECLARE_METATYPE(TestHttpServer::Reply)

namespace {

// Upper limit in milliseconds for each wait. The waits end as soon as their condition holds, so
// only a failing test takes this long.
constexpr int patience = 30000;

// Everything in a folder, hidden names included.
QStringList entries(const QString& folder)
{
    // QDir::System is needed for dangling links, which Qt leaves out of a listing without it;
    // existingDesktopFileKept() relies on seeing one.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The temporary home lives as long as the run, while the server and the Desktop folder are renewed
// before each row, so neither files nor request counts carry over.
class tst_Download : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void existingDesktopFileKept_data();
    void existingDesktopFileKept();
    void progressWhenOpenedFromTheMenu();
    void connectionFailure_data();
    void connectionFailure();
    void returnClosesTheResultWindow();
    void everyOutcomeFitsOneLine_data();
    void everyOutcomeFitsOneLine();

private:
    // The Desktop as the tests expect it; initTestCase() checks that the program arrives at the
    // same path.
    QString desktop() const { return m_home->filePath(QStringLiteral("Desktop")); }
    // Makes the window as the update check does and waits for its outcome.
    QString runHidden();

    // Removes the folder and all it holds when this object is destroyed.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TestHttpServer> m_server;
};

void tst_Download::initTestCase()
{
    // A skip in initTestCase() skips every test in the program, not just this step.
    if (!QFileInfo(QDir::tempPath()).isDir())
        QSKIP("the temporary folder named by TMPDIR does not exist here");
    // The home folder lies in the build tree, so that with TMPDIR on another
    // file system the private folder and the Desktop are on different ones.
    m_home = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath() +
                                             QStringLiteral("/home-XXXXXX"));
    QVERIFY(m_home->isValid());
    // Set before Paths is first asked, so that its folders are worked out from the temporary home.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".local/share"))));
    // init() wipes desktop() and the program saves to Paths::desktopFolder(). A mismatch fails
    // here, and no test then runs that could save to some other Desktop.
    QCOMPARE(Paths::desktopFolder(), desktop());
    QVERIFY2(!Paths::privateTempDir().isEmpty(), "no private folder in TMPDIR");
}

void tst_Download::init()
{
    QDir(desktop()).removeRecursively();
    QVERIFY(QDir().mkpath(desktop()));
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // Each server has its own address, so the variable is set for each row. This also undoes the
    // host that connectionFailure() puts there.
    qputenv("TAVREL_DOWNLOAD_HOST", m_server->hostPort().toLatin1());
}

void tst_Download::cleanup()
{
    // current() gives null when there is no window, and deleting null does nothing, so this suits
    // tests that have already lost theirs.
    delete Download::current();
    delete Window4::current();
    // Objects given to deleteLater() wait for an event loop. Sending the pending deletions now
    // keeps them from living on into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Nobody calls show() on the window here: getting the instance and running the event loop is
// enough to bring about the transfer and its result.
QString tst_Download::runHidden()
{
    Download* window = Download::instance();
    QSignalSpy shown(window, &Download::resultShown);
    // QVERIFY expands to a plain `return;`, which a function returning QString cannot contain,
    // hence the lambda. On a timeout it leaves only the lambda, and the function goes on.
    [&] { QVERIFY(shown.wait(patience)); }();
    // After a timeout there may be no window to read from. The marker text then fails the caller's
    // comparison instead of a null pointer being followed.
    if (!Window4::current())
        return QStringLiteral("<no result window>");
    return Window4::current()->StaticText1->text();
}

void tst_Download::outcome_data()
{
    // A Reply can be a test column only because it is declared as a metatype above.
    QTest::addColumn<TestHttpServer::Reply>("reply");
    QTest::addColumn<QString>("text");
    // A null array means that nothing may reach the Desktop; outcome() tests isNull() for it.
    QTest::addColumn<QByteArray>("onDesktop");
    QTest::addColumn<bool>("endless"); // only the program can end the reply

    const QString noSize = QStringLiteral("Download failed: no size given");
    const QString tooLarge = QStringLiteral("Download failed: too large");
    const QByteArray image = TestHttpServer::pattern(10000);
    TestHttpServer::Reply big = TestHttpServer::ok(image);
    big.pieces = 4;
    // This row and the next pin the limit: 10,000 bytes are an update, 9,999 are not.
    QTest::newRow("10,000 bytes announced are an update, saved to the Desktop")
        << big << QStringLiteral("        Download Complete      ") << image << false;
    QTest::newRow("9,999 bytes announced are no update, and nothing reaches the Desktop")
        << TestHttpServer::ok(TestHttpServer::pattern(9999))
        << QStringLiteral("No New Updates are available") << QByteArray() << false;
    QTest::newRow("9,999 bytes without a length are no update")
        << TestHttpServer::page(200, "OK", TestHttpServer::pattern(9999), false)
        << QStringLiteral("No New Updates are available") << QByteArray() << false;
    // Without a length, the end of a reply cannot be told from a broken connection. From 10,000
    // bytes on this is a failure, while the 9,999 bytes above still count as no update.
    QTest::newRow("10,000 bytes without a length are a failure, and nothing is kept")
        << TestHttpServer::page(200, "OK", TestHttpServer::pattern(10000), false) << noSize
        << QByteArray() << false;
    TestHttpServer::Reply noLength =
        TestHttpServer::page(200, "OK", TestHttpServer::pattern(50000), false);
    noLength.pieces = 5;
    QTest::newRow("a large reply without a length is a failure, and nothing is kept")
        << noLength << noSize << QByteArray() << false;
    QTest::newRow("a reply without a length that never ends is given up, a failure")
        << TestHttpServer::endless() << noSize << QByteArray() << true;
    // The body goes on past the announced 20,000 bytes, and the saved file must hold exactly
    // those, with nothing of the surplus.
    QTest::newRow("a reply that never ends after its announced size saves that size")
        << TestHttpServer::endless(20000) << QStringLiteral("        Download Complete      ")
        << TestHttpServer::endlessBytes(20000) << true;
    QTest::newRow("a size announced above the largest image is refused before it is read")
        << TestHttpServer::endless(Download::maxImageBytes + 1) << tooLarge << QByteArray() << true;
    QTest::newRow("an empty reply is no update")
        << TestHttpServer::ok(QByteArray()) << QStringLiteral("No New Updates are available")
        << QByteArray() << false;
    QTest::newRow("the server's 404 page is no update")
        << TestHttpServer::page(404, "Not Found", TestHttpServer::notFoundBody())
        << QStringLiteral("No New Updates are available") << QByteArray() << false;
    QTest::newRow("the server's 404 page without a length is no update")
        << TestHttpServer::page(404, "Not Found", TestHttpServer::notFoundBody(), false)
        << QStringLiteral("No New Updates are available") << QByteArray() << false;

    TestHttpServer::Reply cut = TestHttpServer::ok(TestHttpServer::pattern(30000));
    // 12,000 of 30,000 bytes arrive. That is above the 10,000 limit, so the row cannot pass as a
    // small reply that means no update.
    cut.sendOnly = 12000;
    cut.pieces = 3;
    QTest::newRow("a transfer the server cuts short is a failure and leaves nothing")
        << cut << QStringLiteral("Download failed: cut short") << QByteArray() << false;
    // Copied after `cut` was filled in, so it too stops at 12,000 of 30,000 bytes; only the way
    // the connection ends differs.
    TestHttpServer::Reply reset = cut;
    reset.end = TestHttpServer::Reply::End::Reset;
    QTest::newRow("a connection reset in the middle is a failure and leaves nothing")
        << reset << QStringLiteral("Download failed: cut short") << QByteArray() << false;
    // The announced size decides: 20,000 makes this a failed update, though the 0 bytes received
    // would by themselves mean no update.
    TestHttpServer::Reply silentAfterHead =
        TestHttpServer::raw("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n", "");
    QTest::newRow("a large size announced and no byte sent is a failure")
        << silentAfterHead << QStringLiteral("Download failed: cut short") << QByteArray() << false;
}

void tst_Download::outcome()
{
    QFETCH(TestHttpServer::Reply, reply);
    QFETCH(QString, text);
    QFETCH(QByteArray, onDesktop);
    QFETCH(bool, endless);
    m_server->route(Download::imagePath.toLatin1(), reply);

    // runHidden() asks for the instance again and gets this same window. No events run in between,
    // so the result cannot be shown before its spy is connected.
    QPointer<Download> window = Download::instance();
    // Copied now because the window, and its member with it, is to be gone by the time the file is
    // checked.
    const FolderItem temporary = window->LocalFile;
    // The added slash keeps a neighbouring folder whose name merely begins the same from matching.
    QVERIFY(temporary.AbsolutePath().startsWith(Paths::privateTempDir() + QLatin1Char('/')));
    QCOMPARE(runHidden(), text);
    QVERIFY(Window4::current()->isVisible());
    QVERIFY(m_server->paths.contains(Download::imagePath.toLatin1()));

    if (onDesktop.isNull()) {
        QCOMPARE(entries(desktop()), QStringList());
    } else {
        // Comparing the whole listing also catches a partial or second file beside the expected
        // one.
        QCOMPARE(entries(desktop()), QStringList{QStringLiteral("Tavrel2_4unreg.dmg")});
        QCOMPARE(contentOf(desktop() + QStringLiteral("/Tavrel2_4unreg.dmg")), onDesktop);
        QVERIFY(!temporary.Exists());
    }
    // Rows that report no update are not checked for a leftover temporary file; only saved and
    // failed ones are.
    if (text.startsWith(QLatin1String("Download failed")))
        QVERIFY(!temporary.Exists());
    // The program stopped reading the reply that would not end.
    if (endless)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    // The window is done with its transfer: the next check starts over.
    QVERIFY(Download::current() == nullptr);
    // The window goes in two steps: current() has already let go of it above, while the object
    // itself is deleted later, from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), patience);
}

void tst_Download::existingDesktopFileKept_data()
{
    // The last character of an entry tells what to create: `/` a folder, `@` a dangling link,
    // anything else an ordinary file. The test strips the mark before using the name.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("savedAs");
    QTest::newRow("a file of that name stays, the update takes the next name")
        << QStringList{QStringLiteral("Tavrel2_4unreg.dmg")}
        << QStringLiteral("Tavrel2_4unreg 2.dmg");
    QTest::newRow("two taken names are both kept")
        << QStringList{QStringLiteral("Tavrel2_4unreg.dmg"), QStringLiteral("Tavrel2_4unreg 2.dmg")}
        << QStringLiteral("Tavrel2_4unreg 3.dmg");
    QTest::newRow("a folder of that name is kept as well")
        << QStringList{QStringLiteral("Tavrel2_4unreg.dmg/")}
        << QStringLiteral("Tavrel2_4unreg 2.dmg");
    QTest::newRow("a dangling link of that name is not replaced")
        << QStringList{QStringLiteral("Tavrel2_4unreg.dmg@")}
        << QStringLiteral("Tavrel2_4unreg 2.dmg");
}

void tst_Download::existingDesktopFileKept()
{
    QFETCH(QStringList, present);
    QFETCH(QString, savedAs);
    QStringList names;
    // Taken by value because chop() changes the name, which is then recorded without its mark.
    for (QString name : present) {
        const QString path = desktop() + QLatin1Char('/');
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
            QVERIFY(QDir().mkdir(path + name));
        } else if (name.endsWith(QLatin1Char('@'))) {
            name.chop(1);
            // Nothing named "nowhere" is ever created, so exists() on this link would be false
            // although the name is taken.
            QVERIFY(QFile::link(path + QStringLiteral("nowhere"), path + name));
        } else {
            QFile f(path + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each file holds its own name, so overwriting one or swapping two would show in the
            // content.
            f.write("kept: " + name.toUtf8());
        }
        names.append(name);
    }
    const QByteArray image = TestHttpServer::pattern(20000);
    m_server->route(Download::imagePath.toLatin1(), TestHttpServer::ok(image));

    QCOMPARE(runHidden(), QStringLiteral("        Download Complete      "));
    for (const QString& name : names) {
        const QFileInfo info(desktop() + QLatin1Char('/') + name);
        // Asked first because the other QFileInfo queries follow a link, and this one leads
        // nowhere.
        if (info.isSymLink())
            QCOMPARE(info.symLinkTarget(), desktop() + QStringLiteral("/nowhere"));
        else if (!info.isDir())
            QCOMPARE(contentOf(info.filePath()), "kept: " + name.toUtf8());
        else
            QVERIFY(info.isDir());
    }
    QCOMPARE(contentOf(desktop() + QLatin1Char('/') + savedAs), image);
    QStringList expected = names;
    expected.append(savedAs);
    // entries() lists by name, and a space sorts before a dot: "Tavrel2_4unreg 2.dmg" comes before
    // "Tavrel2_4unreg.dmg", although it was appended last.
    expected.sort();
    QCOMPARE(entries(desktop()), expected);
}

void tst_Download::progressWhenOpenedFromTheMenu()
{
    const QByteArray image = TestHttpServer::pattern(200000);
    TestHttpServer::Reply trickle = TestHttpServer::ok(image);
    trickle.pieces = 8;
    m_server->route(Download::imagePath.toLatin1(), trickle);

    // What "Check for Updates.." does.
    Download* window = Download::instance();
    // The visible counterpart of runHidden(): the window is shown, so its progress bar can be
    // followed until the result replaces it.
    window->show();
    struct Seen
    {
        qint64 received;
        int maximum, value;
        bool visible;
    };
    // The bar is recorded at each report rather than read afterwards, because by the end its state
    // has been changed again.
    QList<Seen> seen;
    // Connected after the window's own handler, so it sees the result of it.
    connect(window->HTTPSocket1, &HTTPSocket::ReceiveProgress, this,
            [&](qint64 received, qint64, const QByteArray&) {
                seen.append({received, window->ProgressBar1->maximum(),
                             window->ProgressBar1->value(), window->isVisible()});
            });
    QSignalSpy shown(window, &Download::resultShown);
    QVERIFY(shown.wait(patience));

    QVERIFY(seen.size() >= 2);
    // Leaves out the last report, which the window handles differently. Before it the bar counts
    // in bytes, with a maximum of 200,000 and a value equal to the bytes received so far.
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        QCOMPARE(seen[i].maximum, int(image.size()));
        QCOMPARE(seen[i].value, int(seen[i].received));
        QVERIFY(seen[i].visible);
    }
    QCOMPARE(seen.last().received, qint64(image.size()));
    QCOMPARE(seen.last().maximum, 0); // indeterminate at the last report
    // By the last report the window has already hidden itself, and the result window takes its
    // place.
    QVERIFY(!seen.last().visible);
    QVERIFY(Window4::current() && Window4::current()->isVisible());
    QCOMPARE(Window4::current()->StaticText1->text(),
             QStringLiteral("        Download Complete      "));
}

void tst_Download::connectionFailure_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("code");
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The probe stops listening at the end of this
        // block, so a connection to that port is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QTest::newRow("a refused connection")
        << QByteArray("127.0.0.1:") + QByteArray::number(closedPort) << ECONNREFUSED;
    // Spaces cannot occur in a host name, so this needs no network to fail.
    QTest::newRow("a host name that names no host") << QByteArray("no such host") << EHOSTUNREACH;
}

void tst_Download::connectionFailure()
{
    QFETCH(QByteArray, host);
    QFETCH(int, code);
    // Replaces the address set by init() before the window is made; the next init() puts a working
    // one back.
    qputenv("TAVREL_DOWNLOAD_HOST", host);
    Download* window = Download::instance();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QLabel* stat = window->ResultStat;
    // The label shows the system's own error number; on Linux a refused connection reads "Socket
    // Error: 111".
    QTRY_COMPARE_WITH_TIMEOUT(stat->text(), QStringLiteral("Socket Error: %1").arg(code), patience);
    // No result window, the window stays as it was and keeps its message.
    QVERIFY(!Window4::current());
    QVERIFY(window->isVisible());
    // Unlike after a finished transfer, the window is still the current one, so cleanup() is what
    // deletes it.
    QCOMPARE(Download::current(), window);
    QVERIFY(window->message.isEmpty());

    // The failure is seen: the label shows, whole, inside the window's
    // content and clear of the other controls, which keep their places.
    QVERIFY(stat->isVisible());
    // A widget's geometry is relative to its parent, so the check against the content's rectangle
    // below only means something with this parent.
    QCOMPARE(stat->parentWidget(), window->content);
    QCOMPARE(window->content->size(), QSize(313, 93));
    QVERIFY(window->rect().contains(window->content->geometry()));
    QVERIFY(window->content->rect().contains(stat->geometry()));
    // QLabel cuts off text wider than itself, so the label's place alone does not prove that the
    // whole message can be read.
    QVERIFY(stat->fontMetrics().horizontalAdvance(stat->text()) <= stat->width());
    QCOMPARE(window->StaticText5->geometry(), QRect(20, 21, 216, 20));
    QCOMPARE(window->ProgressBar1->geometry(), QRect(20, 41, 274, 19));
    QVERIFY(!stat->geometry().intersects(window->StaticText5->geometry()));
    QVERIFY(!stat->geometry().intersects(window->ProgressBar1->geometry()));
}

void tst_Download::returnClosesTheResultWindow()
{
    // The result window needs no Download: instance() makes and shows it, with the no-update text
    // as its starting text.
    QPointer<Window4> result = Window4::instance();
    QVERIFY(result->isVisible());
    QCOMPARE(result->StaticText1->text(), QStringLiteral("No New Updates are available"));
    QCOMPARE(result->PushButton1->text(), QStringLiteral("Ok"));
    QVERIFY(result->PushButton1->isDefault());
    QCOMPARE(Window4::instance(), result.data());
    QTest::keyClick(result, Qt::Key_Return);
    // Return presses the default button, which must close the window and also delete it, so that a
    // later instance() starts afresh.
    QTRY_VERIFY_WITH_TIMEOUT(result.isNull(), patience);
    QVERIFY(!Window4::current());
}

// Each outcome the result window can show stands on one line inside the
// window, whole, in a readable size.
void tst_Download::everyOutcomeFitsOneLine_data()
{
    QTest::addColumn<QString>("text");
    // The texts are the program's own constants, so a changed wording is measured here without
    // editing the test. Row names are trimmed because the completion text is padded with spaces.
    for (const QString& text :
         {Download::completeText, Download::noUpdatesText, Download::cutShortText,
          Download::notSavedText, Download::tooLargeText, Download::noSizeText,
          UpdateSwitch::packageManagerText})
        QTest::newRow(qPrintable(text.trimmed())) << text;
}

void tst_Download::everyOutcomeFitsOneLine()
{
    QFETCH(QString, text);
    QPointer<Window4> result = Window4::instance();
    // Replaces the starting text; the label's size and font are then checked as showText() leaves
    // them.
    result->showText(text);
    const QLabel* label = result->StaticText1;
    QCOMPARE(label->text(), text);
    QVERIFY(!label->wordWrap());
    QCOMPARE(label->height(), 20);
    QVERIFY(result->content->rect().contains(label->geometry()));
    QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(label->fontMetrics().horizontalAdvance(text))
                            .arg(label->width())));
    // A long text may be set smaller than the usual 12 pixels to stay on its line, but not below
    // 9.
    QVERIFY(label->font().pixelSize() >= 9);
    // A text that fits the given box keeps the given box and size.
    if (QFontMetrics(systemFont(12, true)).horizontalAdvance(text) + 4 <= 188) {
        // The 188-pixel box keeps 4 pixels spare: a text 184 wide at 12 pixels must leave the box
        // and font alone, while at 185 both may change.
        QCOMPARE(label->geometry(), QRect(41, 19, 188, 20));
        QCOMPARE(label->font().pixelSize(), 12);
    }
    delete result;
}

QTEST_MAIN(tst_Download)
#include "tst_download.moc"
