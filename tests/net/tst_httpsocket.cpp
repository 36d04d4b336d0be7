// SPDX-License-Identifier: MIT
// The HTTP/1.0 client against a real local server: the request it sends, the
// events it raises, and how it meets broken and hostile servers.

#include "common/TestHttpServer.h"
#include "common/Tree.h"
#include "net/HTTPSocket.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// Lets a Reply travel in a QVariant, which is how Qt Test stores the `reply` columns. The macro
// has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(TestHttpServer::Reply)

namespace {

// Everything one client raised, in order.
struct Recorder
{
    // `received` is the running count with this `data` included; `total` is the announced length,
    // or 0 when there was no usable one.
    struct Progress
    {
        qint64 received, total;
        QByteArray data;
    };
    struct Completion
    {
        QString url;
        int status;
        InternetHeaders headers;
        QString file;
        qint64 sizeOnDisk; // of the file at the moment of the event
    };
    QList<Progress> progress;
    QList<Completion> completions;
    QList<int> errors;
    // The lists above lose the order between kinds of event. This one keeps it, so a test can ask
    // that the completion came last.
    QStringList order;

    // The lambdas write through `this`, so a recorder has to stay at one address while its client
    // can raise events. Tests create it before they connect handlers of their own: Qt calls slots
    // in the order of connection, so an event is recorded before such a handler aborts or restarts
    // the client.
    explicit Recorder(HTTPSocket& client)
    {
        QObject::connect(&client, &HTTPSocket::ReceiveProgress, &client,
                         [this](qint64 received, qint64 total, const QByteArray& data) {
                             progress.append({received, total, data});
                             order.append(QStringLiteral("progress"));
                         });
        QObject::connect(&client, &HTTPSocket::DownloadComplete, &client,
                         [this](const QString& url, int status, const InternetHeaders& headers,
                                const FolderItem& file) {
                             // The size is read inside the handler on purpose. If the client
                             // raised the event with bytes still in a buffer, a look at the file
                             // after the wait could miss it, but this one would come out short.
                             completions.append({url, status, headers, file.AbsolutePath(),
                                                 QFile(file.AbsolutePath()).size()});
                             order.append(QStringLiteral("complete"));
                         });
        QObject::connect(&client, &HTTPSocket::Error, &client, [this](int code) {
            errors.append(code);
            order.append(QStringLiteral("error"));
        });
    }
    // Counts both kinds of ending, so waiting for 1 works whichever comes, and a transfer that
    // ended twice shows as 2.
    int ended() const { return int(completions.size() + errors.size()); }
};

// Milliseconds. The QTRY macros return as soon as their condition holds, so a long limit costs
// time just when a test fails.
constexpr int patience = 30000;

} // namespace

// The test server has no thread of its own: it accepts, reads and writes from the event loop of
// the test's thread. It makes progress while a QTRY macro or qWait() runs that loop, and between
// those calls it stands still.
class tst_HTTPSocket : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and each data row. The new server starts without routes
    // and with its counters at zero, which the exact checks on `requests`, `paths` and
    // `closedByClient` rely on, and the old folder is deleted with its files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<TestHttpServer>();
        // The server's constructor does not report a failed listen, so it is caught here and not
        // later as a puzzling connection error.
        QVERIFY(m_server->isListening());
    }

    void request_data();
    void request();
    void progressAndCompletion();
    void responses_data();
    void responses();
    void hostileServers_data();
    void hostileServers();
    void silentServer();
    void refusedConnection();
    void targetCannotBeCreated_data();
    void targetCannotBeCreated();
    void getDuringTransfer_data();
    void getDuringTransfer();
    void clientDeletedByItsOwnHandler();
    void abortFromTheProgressHandler();

private:
    // Just builds a path inside the row's temporary folder; creating the file is left to the
    // client.
    QString target(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
};

// The rows are built before init() has made the server they will run against, so its port is not
// known yet. They write HOST, and request() puts the real address in.
void tst_HTTPSocket::request_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("a URL with a scheme drops the scheme")
        << "http://HOST/velmo/messTavrel2_4unreg.txt"
        << QByteArray("/velmo/messTavrel2_4unreg.txt");
    QTest::newRow("a URL without a scheme is plain HTTP")
        << "HOST/velmo/Tavrel2_4unreg.dmg" << QByteArray("/velmo/Tavrel2_4unreg.dmg");
    QTest::newRow("a URL of a host alone asks for the root") << "HOST" << QByteArray("/");
    // The blank, CR and LF must reach the server as %20, %0D and %0A, which keeps everything
    // inside the request line. Sent raw, the text after the line break would be a header of its
    // own.
    QTest::newRow("a path with a blank and a line break cannot add a header")
        << "HOST/a b\r\nX-Injected: 1" << QByteArray("/a%20b%0D%0AX-Injected:%201");
}

// No route is set, so every row is answered with the 404 page. That does not matter here, since
// the test looks at what was sent.
void tst_HTTPSocket::request()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, path);
    url.replace(QLatin1String("HOST"), m_server->hostPort());
    HTTPSocket client;
    Recorder events(client);
    client.Get(url, target(QStringLiteral("target")));
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    // One Get makes one request; a hidden retry would show as a second.
    QCOMPARE(m_server->requests.size(), 1);
    // Compared byte for byte, so an added header, a changed order or a missing port after the host
    // fails the test.
    const QByteArray expected = "GET " + path +
                                " HTTP/1.0\r\n"
                                "Accept: */*\r\n"
                                "Accept-Language: en\r\n"
                                "Host: " +
                                m_server->hostPort().toLatin1() + "\r\n\r\n";
    QCOMPARE(m_server->requests.first(), expected);
}

void tst_HTTPSocket::progressAndCompletion()
{
    const QByteArray body = TestHttpServer::pattern(100000);
    TestHttpServer::Reply reply = TestHttpServer::ok(body);
    // For 100000 bytes the step is (100000 + 6) / 7 = 14286, which gives six pieces of that size
    // and a last one of 14284, sent about 5 ms apart.
    reply.pieces = 7;
    m_server->route("/image.dmg", reply);
    HTTPSocket client;
    Recorder events(client);
    const QString url = m_server->hostPort() + QStringLiteral("/image.dmg");
    const QString file = target(QStringLiteral("image"));
    client.Get(url, file);
    // True as soon as Get() returns, before the test has let the event loop run.
    QVERIFY(client.IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    QVERIFY(!client.IsConnected());

    // TCP may join or split the server's seven writes, so the number of reports is not fixed; two
    // are enough to show that data is passed on as it comes.
    QVERIFY(events.progress.size() >= 2);
    QByteArray joined;
    qint64 last = 0;
    for (const auto& p : events.progress) {
        QCOMPARE(p.total, qint64(body.size()));
        // Strictly greater, so a report without new bytes fails. Together with the check against
        // `joined` it shows that the reports neither skip nor repeat a byte.
        QVERIFY(p.received > last);
        joined += p.data;
        QCOMPARE(p.received, qint64(joined.size()));
        last = p.received;
    }
    QCOMPARE(joined, body);
    QCOMPARE(events.order.last(), QStringLiteral("complete"));
    QCOMPARE(events.order.count(QStringLiteral("complete")), 1);

    const auto& done = events.completions.first();
    // The URL comes back as it was given to Get(), here without a scheme, and not in a completed
    // form.
    QCOMPARE(done.url, url);
    QCOMPARE(done.status, 200);
    QCOMPARE(done.headers.Value(QStringLiteral("content-length")), QString::number(body.size()));
    QCOMPARE(done.headers.Value(QStringLiteral("Content-Type")),
             QStringLiteral("application/octet-stream"));
    QCOMPARE(done.file, file);
    QCOMPARE(done.sizeOnDisk, qint64(body.size()));
    QCOMPARE(contentOf(file), body);
}

// `content` is what the file must hold, `total` what each progress report must announce.
// `prefixOnly` loosens the check for a reply whose data may be lost on the way.
void tst_HTTPSocket::responses_data()
{
    using R = TestHttpServer;
    QTest::addColumn<TestHttpServer::Reply>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("prefixOnly");

    const QByteArray body = TestHttpServer::pattern(20000);
    // An HTTP error status is not a client error: the page is saved like any other body, and the
    // caller has to look at the status.
    QTest::newRow("a 404 page completes the transfer with the page")
        << R::page(404, "Not Found", R::notFoundBody()) << 404 << R::notFoundBody()
        << qint64(R::notFoundBody().size()) << false;
    // A total of 0 therefore means that the length is unknown, not that the body is empty; the
    // close of the connection marks its end.
    QTest::newRow("a reply without Content-Length announces 0 and is read to the close")
        << R::page(200, "OK", body, false) << 200 << body << qint64(0) << false;
    QTest::newRow("an explicit Content-Length of 0 gives an empty file")
        << R::ok(QByteArray()) << 200 << QByteArray() << qint64(0) << false;
    QTest::newRow("a negative Content-Length counts as none")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", body) << 200 << body << qint64(0)
        << false;
    QTest::newRow("a Content-Length that is not a number counts as none")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n", body) << 200 << body
        << qint64(0) << false;
    QTest::newRow("a Content-Length too long for any file counts as none")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", body) << 200
        << body << qint64(0) << false;
    // Neither 10 nor 20 is trusted. Taking either would cut the body, which is kept whole here.
    QTest::newRow("two different Content-Lengths count as none")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n\r\n", body)
        << 200 << body << qint64(0) << false;
    // 20000 of 50000 bytes arrive and the transfer still completes, with the total left at 50000.
    // A caller that needs the whole file has to compare the two itself.
    QTest::newRow("a Content-Length larger than the body ends short at the close")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: 50000\r\n\r\n", body) << 200 << body
        << qint64(50000) << false;
    // The server sends all of the body, but reading stops at byte 1000 and the surplus reaches
    // neither the file nor the reports.
    QTest::newRow("a Content-Length smaller than the body keeps only the announced bytes")
        << R::raw("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", body) << 200 << body.left(1000)
        << qint64(1000) << false;
    QTest::newRow("bare line feeds end the head's lines as well")
        << R::raw("HTTP/1.1 200 OK\nContent-Length: 5\n\n", "hello") << 200 << QByteArray("hello")
        << qint64(5) << false;

    // The head announces 30000 bytes, but 10000 go out, as two pieces of 5000, before the server
    // closes.
    TestHttpServer::Reply cut = R::ok(TestHttpServer::pattern(30000));
    cut.sendOnly = 10000;
    cut.pieces = 2;
    QTest::newRow("a reply the server cuts short completes with what came")
        << cut << 200 << TestHttpServer::pattern(10000) << qint64(30000) << false;
    // Copies `cut` with its two pieces and changes just the ending, so this row and the one before
    // differ in nothing but how the connection goes down.
    TestHttpServer::Reply reset = cut;
    reset.end = TestHttpServer::Reply::End::Reset;
    QTest::newRow("a connection reset in the middle completes with what came")
        << reset << 200 << TestHttpServer::pattern(10000) << qint64(30000) << true;

    // Without a readable status nothing after it is used: the length of 5 is not announced and
    // `hello` is not saved.
    QTest::newRow("a status line without a status number gives status 0 and no body")
        << R::raw("HTTP/1.0 OK\r\nContent-Length: 5\r\n\r\n", "hello") << 0 << QByteArray()
        << qint64(0) << false;
    QTest::newRow("a reply that is not HTTP gives status 0 and no body")
        << R::raw("<html>hello</html>\n", "") << 0 << QByteArray() << qint64(0) << false;
    // Empty head and empty body: the server reads the request, writes nothing and closes.
    QTest::newRow("a server that closes without a word gives status 0")
        << R::raw("", "") << 0 << QByteArray() << qint64(0) << false;
}

void tst_HTTPSocket::responses()
{
    QFETCH(TestHttpServer::Reply, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, content);
    QFETCH(qint64, total);
    QFETCH(bool, prefixOnly);
    m_server->route("/file", reply);
    HTTPSocket client;
    Recorder events(client);
    const QString file = target(QStringLiteral("file"));
    client.Get(QStringLiteral("http://") + m_server->hostPort() + QStringLiteral("/file"), file);
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    // Each row of this test is a completion, even the broken replies. Once connected, a bad or
    // missing answer shows in the status and not as an error.
    QVERIFY(events.errors.isEmpty());
    QCOMPARE(events.completions.size(), 1);
    // A reset can discard the head as well as the body, so not even the status is certain in that
    // row.
    if (!prefixOnly)
        QCOMPARE(events.completions.first().status, status);
    const QByteArray got = contentOf(file);
    if (prefixOnly) {
        // A reset may discard data still in flight; what was kept is the start.
        QVERIFY(content.startsWith(got));
    } else {
        QCOMPARE(got, content);
    }
    // Holds trivially when no body bytes were reported, as in the rows with an empty file.
    for (const auto& p : events.progress)
        QCOMPARE(p.total, total);
    // Nothing is reported after the end.
    QTest::qWait(50);
    QCOMPARE(events.ended(), 1);
}

// Splits bad replies by how they must end. A head over its allowance completes with an empty file;
// a body over the limit is an error and leaves no file.
void tst_HTTPSocket::hostileServers_data()
{
    using R = TestHttpServer;
    QTest::addColumn<TestHttpServer::Reply>("reply");
    QTest::addColumn<qint64>("limit");       // the body limit the Get names
    QTest::addColumn<int>("error");          // 0: the transfer completes
    QTest::addColumn<QByteArray>("content"); // the file at completion
    QTest::addColumn<qint64>("mostWritten"); // the most body bytes ever reported
    QTest::addColumn<bool>("endless");       // only the client can end the reply
    const qint64 standard = HTTPSocket::defaultMaxBodyBytes;
    const qint64 limit = 100000;

    // The server keeps adding blocks of 64 header lines and never sends the blank line, so the
    // transfer can end just because the client bounds the head.
    TestHttpServer::Reply flood;
    flood.headerFlood = true;
    QTest::newRow("header lines that never end")
        << flood << standard << 0 << QByteArray() << qint64(0) << true;
    // A single line, so a limit that counted lines, or checked them one at a time when they ended,
    // would not stop it in time. The well-formed length and body behind it must go unread.
    QTest::newRow("one header line longer than the whole allowance")
        << R::raw("HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(HTTPSocket::maxHeaderBytes * 2, 'x') +
                      "\r\nContent-Length: 5\r\n\r\n",
                  "hello")
        << standard << 0 << QByteArray() << qint64(0) << false;
    QTest::newRow("a status line longer than the whole allowance")
        << R::raw("HTTP/1.0 200 " + QByteArray(HTTPSocket::maxHeaderBytes * 2, 'x'), "") << standard
        << 0 << QByteArray() << qint64(0) << false;

    // With no length to check beforehand, the excess shows only as the bytes arrive. Up to 100000
    // may be reported before the refusal, hence `mostWritten` equal to the limit.
    QTest::newRow("a body that never ends, without a length, is refused at the limit")
        << R::endless() << limit << EFBIG << QByteArray() << limit << true;
    TestHttpServer::Reply unreadable = R::endless();
    unreadable.head = "HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n";
    QTest::newRow("a body that never ends after an unreadable length is refused at the limit")
        << unreadable << limit << EFBIG << QByteArray() << limit << true;
    // The server goes on sending, so the client itself has to stop at byte 30000 and close. The
    // expected file is the first 1875 lines of 16 bytes.
    QTest::newRow("a body that never ends after its announced length ends at that length")
        << R::endless(30000) << limit << 0 << R::endlessBytes(30000) << qint64(30000) << true;
    // 100001 is over the limit by one and is known from the head alone, so no body byte may be
    // reported: `mostWritten` is 0.
    QTest::newRow("a length announced above the limit is refused before a byte of the body")
        << R::endless(limit + 1) << limit << EFBIG << QByteArray() << qint64(0) << true;
    QTest::newRow("a huge announced length is refused under the standard limit")
        << R::endless(qint64(1) << 40) << standard << EFBIG << QByteArray() << qint64(0) << true;
    // The limit is inclusive, here for an announced length and in the next row for one that is
    // found out by reading.
    QTest::newRow("a length announced at the limit is accepted")
        << R::ok(TestHttpServer::pattern(limit)) << limit << 0 << TestHttpServer::pattern(limit)
        << limit << false;
    QTest::newRow("a body without a length of exactly the limit is kept whole")
        << R::page(200, "OK", TestHttpServer::pattern(limit), false) << limit << 0
        << TestHttpServer::pattern(limit) << limit << false;
    // Byte 100001 is what gives this body away, so the 100000 before it may already have been
    // reported and written; the file must be gone all the same.
    QTest::newRow("a body without a length one byte over the limit is refused")
        << R::page(200, "OK", TestHttpServer::pattern(limit + 1), false) << limit << EFBIG
        << QByteArray() << limit << false;
}

void tst_HTTPSocket::hostileServers()
{
    QFETCH(TestHttpServer::Reply, reply);
    QFETCH(qint64, limit);
    QFETCH(int, error);
    QFETCH(QByteArray, content);
    QFETCH(qint64, mostWritten);
    QFETCH(bool, endless);
    m_server->route("/file", reply);
    HTTPSocket client;
    Recorder events(client);
    const QString file = target(QStringLiteral("file"));
    client.Get(m_server->hostPort() + QStringLiteral("/file"), file, limit);
    // An endless reply never ends on its own: only the client giving up ends it.
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    QByteArray reported;
    for (const auto& p : events.progress) {
        // `received` is cumulative, so this bounds the whole transfer and not just one report.
        QVERIFY(p.received <= mostWritten);
        reported += p.data;
    }
    if (error == 0) {
        QVERIFY(events.errors.isEmpty());
        QCOMPARE(events.completions.size(), 1);
        QCOMPARE(contentOf(file), content);
        // The reports and the file must agree, so a caller that uses just the progress data sees
        // the same body.
        QCOMPARE(reported, content);
    } else {
        QCOMPARE(events.errors, QList<int>{error});
        QVERIFY(events.completions.isEmpty());
        // Nothing of a refused body is left behind.
        QVERIFY(!QFileInfo::exists(file));
    }
    QVERIFY(!client.IsConnected());
    // The server counts a close as the client's when it was not finished itself. It never finishes
    // an endless reply, so the count must reach 1; with a finite reply either side may close
    // first, and nothing is asked.
    if (endless)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    // Nothing is reported after the end.
    QTest::qWait(50);
    QCOMPARE(events.ended(), 1);
}

void tst_HTTPSocket::silentServer()
{
    TestHttpServer::Reply silent;
    silent.silent = true;
    m_server->route("/file", silent);
    HTTPSocket client;
    // Set before Get() and far below `patience`, so that the client's own timeout ends the wait
    // and not the test's.
    client.setInactivityTimeout(std::chrono::milliseconds(300));
    Recorder events(client);
    client.Get(m_server->hostPort() + QStringLiteral("/file"), target(QStringLiteral("file")));
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    // The connection was made, so it is no error: the transfer ends empty.
    QCOMPARE(events.completions.size(), 1);
    QCOMPARE(events.completions.first().status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
}

void tst_HTTPSocket::refusedConnection()
{
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The probe is closed at the end of this block,
        // so nothing listens there when the client connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    HTTPSocket client;
    Recorder events(client);
    client.Get(QStringLiteral("127.0.0.1:%1/velmo/Tavrel2_4unreg.dmg").arg(closedPort),
               target(QStringLiteral("file")));
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    // The code is the system's errno value. Here no connection was made, which is what sets this
    // case apart from the silent server, where the transfer completes with status 0.
    QCOMPARE(events.errors, QList<int>{ECONNREFUSED});
    QVERIFY(events.completions.isEmpty());
    QVERIFY(!client.IsConnected());
}

void tst_HTTPSocket::targetCannotBeCreated_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the target is a folder") << QStringLiteral("folder");
    QTest::newRow("the target lies in a missing folder") << QStringLiteral("missing/file");
}

// Both rows create `folder`; it is the target itself in one, while `missing` is left uncreated for
// the other.
void tst_HTTPSocket::targetCannotBeCreated()
{
    QFETCH(QString, name);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    m_server->route("/file", TestHttpServer::ok("body"));
    HTTPSocket client;
    Recorder events(client);
    client.Get(m_server->hostPort() + QStringLiteral("/file"), target(name));
    // Get returns before any event.
    QCOMPARE(events.ended(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), 1, patience);
    // Both causes give the same code, 1, so a handler cannot tell them apart by it.
    QCOMPARE(events.errors, QList<int>{1});
    QVERIFY(!client.IsConnected());
    // The target must be opened before the request goes out; a server is not asked for a body that
    // has nowhere to go.
    QVERIFY(m_server->requests.isEmpty());
    // Cleaning up after the failure must not remove what already stood at the target path.
    QVERIFY(QFileInfo(target(QStringLiteral("folder"))).isDir());
}

void tst_HTTPSocket::getDuringTransfer_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a new Get between events drops the held transfer") << "outside";
    QTest::newRow("a new Get from the progress handler drops the held transfer") << "progress";
    QTest::newRow("the same URL again from the progress handler starts afresh") << "restart";
    QTest::newRow("a new Get from the completion handler runs to its end") << "completion";
}

void tst_HTTPSocket::getDuringTransfer()
{
    QFETCH(QString, where);
    const QByteArray big = TestHttpServer::pattern(100000);
    // The head announces the full length, but the server stops after 2000 bytes and keeps the
    // connection open. The transfer stays unfinished until the client drops it.
    TestHttpServer::Reply held = TestHttpServer::ok(big);
    held.sendOnly = 2000;
    held.end = TestHttpServer::Reply::End::Hold;
    m_server->route("/held", held);
    // Five pieces about 5 ms apart, so the first report comes while most of the body is still to
    // be sent.
    TestHttpServer::Reply trickle = TestHttpServer::ok(big);
    trickle.pieces = 5;
    m_server->route("/trickle", trickle);
    m_server->route("/small", TestHttpServer::ok("small body"));

    const QString host = m_server->hostPort();
    const QString first = target(QStringLiteral("first"));
    const QString second = target(QStringLiteral("second"));
    HTTPSocket client;
    Recorder events(client);
    // Makes the handlers below act once. The second transfer raises the same events, and without
    // this flag each would start yet another Get.
    bool again = true;

    if (where == QLatin1String("outside")) {
        client.Get(host + QStringLiteral("/held"), first);
        // Waits for data, so that the second Get() meets a transfer that is under way and has
        // already written to its file.
        QTRY_VERIFY_WITH_TIMEOUT(!events.progress.isEmpty(), patience);
        client.Get(host + QStringLiteral("/small"), second);
    } else if (where == QLatin1String("progress") || where == QLatin1String("restart")) {
        const bool restart = where == QLatin1String("restart");
        // `restart` ends with this block; the connection outlives it.
        connect(&client, &HTTPSocket::ReceiveProgress, this, [&, restart] {
            // std::exchange gives back the old value: true on the first report, which goes on to
            // the new Get, and false on the later ones, which return here.
            if (!std::exchange(again, false))
                return;
            if (restart)
                client.Get(host + QStringLiteral("/trickle"), first);
            else
                client.Get(host + QStringLiteral("/small"), second);
        });
        client.Get(host + (restart ? QStringLiteral("/trickle") : QStringLiteral("/held")), first);
    } else {
        // Get() runs here inside the client's own completion event, so whatever the client tidies
        // up after raising it must not touch the new transfer.
        connect(&client, &HTTPSocket::DownloadComplete, this, [&] {
            if (std::exchange(again, false))
                client.Get(host + QStringLiteral("/small"), second);
        });
        client.Get(host + QStringLiteral("/trickle"), first);
    }

    // A dropped transfer raises neither a completion nor an error, so just the second one counts.
    // In the completion case both ran to their end.
    const int expected = where == QLatin1String("completion") ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(events.ended(), expected, patience);
    QVERIFY(events.errors.isEmpty());
    QTest::qWait(50);
    QCOMPARE(events.ended(), expected);
    if (where == QLatin1String("restart")) {
        QCOMPARE(events.completions.first().url, host + QStringLiteral("/trickle"));
        // Emptied and written afresh, not appended to.
        QCOMPARE(contentOf(first), big);
        // Two requests show that the second Get really asked again and did not carry on with the
        // first connection.
        QCOMPARE(m_server->paths, (QList<QByteArray>{"/trickle", "/trickle"}));
        // The one close by the client is the dropped first connection; the second was finished by
        // the server.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    } else if (where == QLatin1String("completion")) {
        QCOMPARE(contentOf(first), big);
        QCOMPARE(contentOf(second), QByteArray("small body"));
        QCOMPARE(events.completions.last().url, host + QStringLiteral("/small"));
    } else {
        QCOMPARE(events.completions.first().url, host + QStringLiteral("/small"));
        QCOMPARE(contentOf(second), QByteArray("small body"));
        // The abandoned file stays and may hold up to 2000 bytes. What matters is that nothing of
        // the second reply landed in it; an empty file passes too.
        QVERIFY(big.startsWith(contentOf(first)));
        // The held connection was closed by the client, which no longer reads it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    }
}

void tst_HTTPSocket::clientDeletedByItsOwnHandler()
{
    TestHttpServer::Reply trickle = TestHttpServer::ok(TestHttpServer::pattern(50000));
    trickle.pieces = 5;
    m_server->route("/trickle", trickle);
    // A QPointer turns null when its object is destroyed, so the test can see the deletion without
    // touching the dead client.
    QPointer<HTTPSocket> client = new HTTPSocket;
    int progress = 0;
    connect(client, &HTTPSocket::ReceiveProgress, this, [&] {
        ++progress;
        // Deletes the client while it is still inside its own signal. When the handler returns,
        // the client's code must not use any of its members again.
        delete client.data();
    });
    client->Get(m_server->hostPort() + QStringLiteral("/trickle"), target(QStringLiteral("f")));
    QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), patience);
    // Destroying the client must also close its connection; the server would otherwise go on
    // sending the rest of the five pieces.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    // The later pieces must not reach the handler, which would otherwise run again for a client
    // that is gone.
    QCOMPARE(progress, 1);
}

void tst_HTTPSocket::abortFromTheProgressHandler()
{
    m_server->route("/endless", TestHttpServer::endless());
    HTTPSocket client;
    Recorder events(client);
    // Connected after the recorder, so the first report is stored before Abort() runs.
    connect(&client, &HTTPSocket::ReceiveProgress, this, [&] { client.Abort(); });
    const QString file = target(QStringLiteral("file"));
    client.Get(m_server->hostPort() + QStringLiteral("/endless"), file);
    // An aborted transfer raises no ending that the test could wait for, so it waits for the
    // server to notice the close.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->closedByClient, 1, patience);
    QVERIFY(!client.IsConnected());
    // One report, then nothing: no completion, no error, and the file keeps
    // just the piece that was reported.
    QCOMPARE(events.order, QStringList{QStringLiteral("progress")});
    // Unlike a refusal at the limit, an abort keeps the file, and nothing may be written to it
    // after the report that led to the abort.
    QCOMPARE(contentOf(file), events.progress.first().data);
    QCOMPARE(events.progress.first().data,
             TestHttpServer::endlessBytes(events.progress.first().data.size()));
}

// Supplies the application object whose event loop drives the sockets and timers of both client
// and server.
QTEST_MAIN(tst_HTTPSocket)
#include "tst_httpsocket.moc"
