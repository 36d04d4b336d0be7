// SPDX-License-Identifier: MIT
// The update check at launch against a real local server: how the message
// file's lines are read and when they offer the update, what Yes and No then
// fetch, and how far a server that will not stop is read.

#include "base/Paths.h"
#include "common/TestHttpServer.h"
#include "common/Tree.h"
#include "net/HTTPSocket.h"
#include "update/Download.h"
#include "update/QuestionAnswerer.h"
#include "update/UpdateCheck.h"
#include "update/Window4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <chrono>

Q_DECLARE_METATYPE(TestHttpServer::Reply)

namespace {

constexpr int patience = 30000;
const QByteArray offer = "A New Update is available, download it now?";

QMessageBox* shownQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class tst_UpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void messageFile_data();
    void messageFile();
    void noFetchesNothing();
    void yesFetchesTheImageAndStartsTheHiddenDownload();
    void yesWithoutSupportFolderStillDownloads();
    void yesReusesTheWindowOpenedFromTheMenu();
    void aSecondFileIsAppended();
    void oversizeMessageFile_data();
    void oversizeMessageFile();
    void endlessAnnouncementImage();
    void theQuestionRunsNoLoopOfItsOwn();
    void theListGoingWhileAskingEndsTheWait();

private:
    // Runs the check to the end of its first completed file.
    void check(QMessageBox::StandardButton answer);
    QString support() const { return m_home->filePath(QStringLiteral(".local/share/Tavrel")); }
    QString desktop() const { return m_home->filePath(QStringLiteral("Desktop")); }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<HTTPSocket> m_client;
    std::unique_ptr<QListWidget> m_list;
    std::unique_ptr<UpdateCheck> m_check;
    std::unique_ptr<QuestionAnswerer> m_answerer;
    QString m_support;
};

void tst_UpdateCheck::initTestCase()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".local/share"))));
    QCOMPARE(Paths::desktopFolder(), desktop());
}

void tst_UpdateCheck::init()
{
    QDir(desktop()).removeRecursively();
    QDir(support()).removeRecursively();
    QVERIFY(QDir().mkpath(support()));
    m_support = support();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    qputenv("TAVREL_UPDATE_HOST", m_server->hostPort().toLatin1());
    qputenv("TAVREL_DOWNLOAD_HOST", m_server->hostPort().toLatin1());
    m_client = std::make_unique<HTTPSocket>();
    m_list = std::make_unique<QListWidget>();
    m_check =
        std::make_unique<UpdateCheck>(m_client.get(), m_list.get(), [this] { return m_support; });
}

void tst_UpdateCheck::cleanup()
{
    m_answerer.reset();
    m_check.reset();
    m_list.reset();
    m_client.reset();
    delete Download::current();
    delete Window4::current();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_UpdateCheck::check(QMessageBox::StandardButton answer)
{
    m_answerer = std::make_unique<QuestionAnswerer>(answer);
    QSignalSpy handled(m_check.get(), &UpdateCheck::handled);
    m_check->Start();
    QVERIFY(m_client->IsConnected());
    QVERIFY(handled.wait(patience));
    QVERIFY(m_server->paths.contains("/velmo/messTavrel2_4unreg.txt"));
}

void tst_UpdateCheck::messageFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("offered");
    const QString o = QString::fromLatin1(offer);

    QTest::newRow("the offer and then another line offers the update")
        << offer + "\nSee you soon\n"
        << QStringList{o, QStringLiteral("See you soon")} << true;
    QTest::newRow("the offer as the last line offers nothing")
        << "Hello\n" + offer << QStringList{QStringLiteral("Hello"), o} << false;
    QTest::newRow("the offer and one line break offers nothing") << offer + "\n"
                                                                 << QStringList{o} << false;
    QTest::newRow("the offer and then an empty line offers the update")
        << offer + "\n\n"
        << QStringList{o, QString()} << true;
    QTest::newRow("one line offers nothing")
        << QByteArray("Hello") << QStringList{"Hello"} << false;
    QTest::newRow("an empty file offers nothing") << QByteArray() << QStringList() << false;
    QTest::newRow("the offer further up offers nothing") << offer + "\none\ntwo\n"
                                                         << QStringList{o, "one", "two"} << false;
    QTest::newRow("lines ended by CR LF are read as lines")
        << "news\r\n" + offer + "\r\nbye\r\n"
        << QStringList{"news", o, "bye"} << true;
    QTest::newRow("lines ended by a lone CR are read as lines")
        << offer + "\rbye\r" << QStringList{o, "bye"} << true;
    QTest::newRow("the offer in other letter case offers nothing")
        << offer.toLower() + "\nbye\n"
        << QStringList{o.toLower(), "bye"} << false;
    QTest::newRow("the offer with a trailing blank offers nothing")
        << offer + " \nbye\n"
        << QStringList{o + QLatin1Char(' '), "bye"} << false;
}

void tst_UpdateCheck::messageFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, rows);
    QFETCH(bool, offered);
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(content));
    check(QMessageBox::No);

    QStringList got;
    for (int i = 0; i < m_list->count(); ++i)
        got.append(m_list->item(i)->text());
    QCOMPARE(got, rows);
    QCOMPARE(m_answerer->asked.size(), offered ? 1 : 0);
    if (offered) {
        const auto& asked = m_answerer->asked.first();
        QCOMPARE(asked.text, QString::fromLatin1(offer));
        QCOMPARE(asked.icon, QMessageBox::Question);
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    }
    // The message file was fetched into the private folder of the run.
    QCOMPARE(contentOf(Paths::privateTempDir() + QStringLiteral("/messTavrel2_4unreg.txt")),
             content);
}

void tst_UpdateCheck::noFetchesNothing()
{
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    check(QMessageBox::No);
    QCOMPARE(m_answerer->asked.size(), 1);
    QVERIFY(!m_client->IsConnected());
    QVERIFY(!Download::current());
    QVERIFY(!QFile::exists(support() + QStringLiteral("/TavrelAd.jpg")));
    QCOMPARE(m_server->paths, QList<QByteArray>{"/velmo/messTavrel2_4unreg.txt"});
}

void tst_UpdateCheck::yesFetchesTheImageAndStartsTheHiddenDownload()
{
    // An image with bytes that read as line breaks, and never as the offer.
    QByteArray image = "\xFF\xD8\xFF\xE0 JFIF\n";
    image += QByteArray(3000, '\x7f') + "\r\n" + QByteArray(500, 'x') + "\n\xFF\xD9";
    const QByteArray dmg(20000, 'd');
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    m_server->route("/velmo/velmoAd/ad1.jpg", TestHttpServer::ok(image));
    m_server->route("/velmo/Tavrel2_4unreg.dmg", TestHttpServer::ok(dmg));

    QSignalSpy handled(m_check.get(), &UpdateCheck::handled);
    check(QMessageBox::Yes);
    QPointer<Download> download = Download::current();
    QVERIFY(download);
    QVERIFY(!download->isVisible());
    QSignalSpy result(download.data(), &Download::resultShown);

    // The image arrives in the support folder and is read like a message.
    QTRY_COMPARE_WITH_TIMEOUT(contentOf(support() + QStringLiteral("/TavrelAd.jpg")), image,
                              patience);
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, patience); // the image's own completion
    QCOMPARE(m_list->count(), 2 + 4);
    QCOMPARE(m_answerer->asked.size(), 1);

    // The download ran hidden; only its outcome shows.
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, patience);
    QVERIFY(!download || !download->isVisible());
    QVERIFY(Window4::current() && Window4::current()->isVisible());
    QCOMPARE(Window4::current()->StaticText1->text(),
             QStringLiteral("        Download Complete      "));
    QCOMPARE(contentOf(desktop() + QStringLiteral("/Tavrel2_4unreg.dmg")), dmg);
    QVERIFY(m_server->paths.contains("/velmo/velmoAd/ad1.jpg"));
    QVERIFY(m_server->paths.contains("/velmo/Tavrel2_4unreg.dmg"));
}

void tst_UpdateCheck::yesWithoutSupportFolderStillDownloads()
{
    m_support.clear();
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    m_server->route("/velmo/Tavrel2_4unreg.dmg", TestHttpServer::ok(QByteArray(20000, 'd')));
    check(QMessageBox::Yes);
    QVERIFY(!m_client->IsConnected());
    QPointer<Download> download = Download::current();
    QVERIFY(download);
    QSignalSpy result(download.data(), &Download::resultShown);
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, patience);
    QVERIFY(!m_server->paths.contains("/velmo/velmoAd/ad1.jpg"));
    QVERIFY(QFile::exists(desktop() + QStringLiteral("/Tavrel2_4unreg.dmg")));
}

void tst_UpdateCheck::yesReusesTheWindowOpenedFromTheMenu()
{
    TestHttpServer::Reply held = TestHttpServer::ok(QByteArray(50000, 'd'));
    held.sendOnly = 1000;
    held.end = TestHttpServer::Reply::End::Hold;
    m_server->route("/velmo/Tavrel2_4unreg.dmg", held);
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));

    // "Check for Updates.." first: the window shows and its transfer starts.
    Download* fromMenu = Download::instance();
    fromMenu->show();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->paths.count("/velmo/Tavrel2_4unreg.dmg"), 1, patience);

    check(QMessageBox::Yes);
    QCOMPARE(Download::current(), fromMenu);
    QVERIFY(fromMenu->isVisible());
    // Its transfer started again from the beginning.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->paths.count("/velmo/Tavrel2_4unreg.dmg"), 2, patience);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->closedByClient >= 1, patience);
}

void tst_UpdateCheck::aSecondFileIsAppended()
{
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok("first\n"));
    check(QMessageBox::No);
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\n"));
    check(QMessageBox::No);
    // Only the two files together make the offer the next-to-last row...
    QCOMPARE(m_list->count(), 2);
    QCOMPARE(m_list->item(0)->text(), QStringLiteral("first"));
    // ...and it is not: the offer is the last row, so nothing is asked.
    QCOMPARE(m_answerer->asked.size(), 0);
}

void tst_UpdateCheck::oversizeMessageFile_data()
{
    QTest::addColumn<TestHttpServer::Reply>("reply");
    QTest::addColumn<bool>("read"); // false: refused, nothing read, nothing asked
    QTest::addColumn<bool>("endless");
    const qint64 limit = UpdateCheck::maxMessageBytes;
    // The offer as the next-to-last line of a file of exactly `size` bytes.
    const auto offering = [](qint64 size) {
        const QByteArray tail = offer + "\nbye\n";
        return QByteArray(size - tail.size() - 1, 'n') + '\n' + tail;
    };

    QTest::newRow("a message file of exactly the limit is read and offers")
        << TestHttpServer::page(200, "OK", offering(limit), false) << true << false;
    QTest::newRow("one byte more without a length is refused, offer and all")
        << TestHttpServer::page(200, "OK", offering(limit + 1), false) << false << false;
    QTest::newRow("one byte more announced is refused, offer and all")
        << TestHttpServer::ok(offering(limit + 1)) << false << false;
    QTest::newRow("a reply without a length that never ends is refused")
        << TestHttpServer::endless() << false << true;
    QTest::newRow("a reply announcing a huge length and never ending is refused")
        << TestHttpServer::endless(qint64(1) << 40) << false << true;
}

void tst_UpdateCheck::oversizeMessageFile()
{
    QFETCH(TestHttpServer::Reply, reply);
    QFETCH(bool, read);
    QFETCH(bool, endless);
    m_server->route("/velmo/messTavrel2_4unreg.txt", reply);
    const QString copy = Paths::privateTempDir() + QStringLiteral("/messTavrel2_4unreg.txt");
    if (read) {
        check(QMessageBox::No);
        QCOMPARE(m_answerer->asked.size(), 1);
        QCOMPARE(m_list->item(m_list->count() - 2)->text(), QString::fromLatin1(offer));
        QCOMPARE(QFileInfo(copy).size(), UpdateCheck::maxMessageBytes);
        return;
    }
    m_answerer = std::make_unique<QuestionAnswerer>(QMessageBox::Yes);
    QSignalSpy handled(m_check.get(), &UpdateCheck::handled);
    QSignalSpy errors(m_client.get(), &HTTPSocket::Error);
    m_check->Start();
    QVERIFY(errors.wait(patience));
    QCOMPARE(errors.first().first().toInt(), EFBIG);
    if (endless)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    // As when the server cannot be reached: nothing read, kept or asked.
    QTest::qWait(50);
    QCOMPARE(handled.size(), 0);
    QCOMPARE(m_list->count(), 0);
    QVERIFY(m_answerer->asked.isEmpty());
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!Download::current());
    QCOMPARE(m_server->paths, QList<QByteArray>{"/velmo/messTavrel2_4unreg.txt"});
}

void tst_UpdateCheck::endlessAnnouncementImage()
{
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    m_server->route("/velmo/velmoAd/ad1.jpg", TestHttpServer::endless());
    m_server->route("/velmo/Tavrel2_4unreg.dmg", TestHttpServer::ok(QByteArray(20000, 'd')));
    QSignalSpy errors(m_client.get(), &HTTPSocket::Error);
    check(QMessageBox::Yes);
    QPointer<Download> download = Download::current();
    QVERIFY(download);
    QSignalSpy result(download.data(), &Download::resultShown);

    // The image is given up at its bound; the update goes on regardless.
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, patience);
    QCOMPARE(errors.first().first().toInt(), EFBIG);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->closedByClient >= 1, patience);
    QVERIFY(!QFileInfo::exists(support() + QStringLiteral("/TavrelAd.jpg")));
    QCOMPARE(m_list->count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, patience);
    QCOMPARE(Window4::current()->StaticText1->text(),
             QStringLiteral("        Download Complete      "));
}

// The question is awaited, not run in a loop of its own: a coroutine that
// waited from before it came up resumes while it is up, from the loop the
// test waits in and at that loop's level, and the answer it gives is taken
// afterwards.
void tst_UpdateCheck::theQuestionRunsNoLoopOfItsOwn()
{
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    QStringList order;
    QList<int> levels;
    Qt::WindowModality modality = Qt::NonModal;
    QSignalSpy handled(m_check.get(), &UpdateCheck::handled);
    connect(m_check.get(), &UpdateCheck::handled, this,
            [&] { order << QStringLiteral("handled"); });
    const auto answering = [&]() -> QCoro::Task<> {
        QDeadlineTimer deadline(patience);
        while (!shownQuestion() && !deadline.hasExpired())
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        QMessageBox* question = shownQuestion();
        if (!question)
            co_return;
        levels << QThread::currentThread()->loopLevel();
        order << QStringLiteral("resumed with the question up");
        modality = question->windowModality();
        question->button(QMessageBox::No)->click();
        order << QStringLiteral("answered No");
    };
    answering();
    int waitLevel = -1;
    QTimer::singleShot(0, this, [&] { waitLevel = QThread::currentThread()->loopLevel(); });
    m_check->Start();
    QVERIFY(handled.wait(patience));
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(levels, QList<int>{waitLevel});
    QCOMPARE(order, (QStringList{"resumed with the question up", "answered No", "handled"}));
    QVERIFY(!Download::current());
    QVERIFY(!shownQuestion());
}

// The window the question belongs to going while it is open ends the wait
// as a question left unanswered: nothing is fetched, nothing waits on.
void tst_UpdateCheck::theListGoingWhileAskingEndsTheWait()
{
    m_server->route("/velmo/messTavrel2_4unreg.txt", TestHttpServer::ok(offer + "\nbye\n"));
    QSignalSpy handled(m_check.get(), &UpdateCheck::handled);
    m_check->Start();
    QTRY_VERIFY_WITH_TIMEOUT(shownQuestion(), patience);
    QPointer<QMessageBox> question = shownQuestion();
    m_list.reset();
    QVERIFY(question.isNull());
    QVERIFY(handled.wait(patience));
    QVERIFY(!Download::current());
    QCOMPARE(m_server->paths, QList<QByteArray>{"/velmo/messTavrel2_4unreg.txt"});
}

QTEST_MAIN(tst_UpdateCheck)
#include "tst_updatecheck.moc"
