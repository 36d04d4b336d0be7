// SPDX-License-Identifier: MIT
// The head of an HTTP response read from bytes: replies a real server sent
// (httphead/record.py), and heads made to sit on every bound.
#include "net/HttpHead.h"

#include <QFile>
#include <QTest>

namespace {
using Step = HttpHead::Step;
using Lines = QList<QPair<QString, QString>>;

// Holds what one HttpHead gave back after readIn() fed it, so that the tests can compare runs over
// the same bytes cut into different pieces.
struct Read
{
    Step step = Step::More;
    int status = 0;
    InternetHeaders headers;
    QByteArray body;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), stopping at
// the first answer that is not More, as the client does.
Read readIn(const QByteArray& bytes, qsizetype piece, qsizetype bound = 64 * 1024)
{
    HttpHead head(bound);
    Read r;
    // The `at == 0` test lets empty input through for one feed; `n` is then 0 and the check below
    // ends the loop. Five bytes in pieces of 2 go in as 2, 2 and 1.
    for (qsizetype at = 0; at < bytes.size() || at == 0;) {
        const qsizetype n = piece == 0 ? bytes.size() : qMin(piece, bytes.size() - at);
        r.step = head.feed(QByteArrayView(bytes).sliced(at, n));
        at += n;
        if (r.step != Step::More || n == 0)
            break;
    }
    r.status = head.status();
    r.headers = head.headers();
    // Pieces after the one that ended the head are not fed, so this is just the rest of that
    // piece: nothing for pieces of 1 byte, the whole body for a piece of 0.
    r.body = head.takeBody();
    return r;
}

// A file that cannot be opened comes back empty, so the caller has to check for that before it
// parses; a wrong path would otherwise look like a parser failure.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(TAVREL_HTTP_HEADS "/%1.http").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Qt Test pairs each test with the function of the same name ending in `_data` and runs it once
// per row. The column names there must match the QFETCH names, and each row must stream its values
// in column order.
class tst_HttpHead : public QObject
{
    Q_OBJECT
private slots:
    void recorded_data();
    void recorded();
    void bounds_data();
    void bounds();
    void piecesAfterTheEnd();
    void contentLength_data();
    void contentLength();
};

void tst_HttpHead::recorded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("bodyStart");
    // Header names are expected in the order and letter case of the reply: `Content-type` here,
    // `Content-Type` in the next row. The 12 bytes of `bodyStart` are this reply's whole body.
    QTest::newRow("a file") << "ok" << 200
                            << QStringList{"Server", "Date", "Content-type", "Content-Length",
                                           "Last-Modified"}
                            << qint64(12) << QByteArray("version 2.4\n");
    QTest::newRow("a page of an error")
        << "not-found" << 404
        << QStringList{"Server", "Date", "Connection", "Content-Type", "Content-Length"}
        << qint64(335) << QByteArray("<!DOCTYPE HTML>\n");
    // An empty `bodyStart` matches any body, so for this row the length of 0 carries the check.
    QTest::newRow("a redirection without a body")
        << "moved" << 301 << QStringList{"Server", "Date", "Location", "Content-Length"}
        << qint64(0) << QByteArray();
}

// Whole, byte by byte and in pieces that split lines and the line ends: the
// same head, and the body starts right after it.
void tst_HttpHead::recorded()
{
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(QStringList, names);
    QFETCH(qint64, length);
    QFETCH(QByteArray, bodyStart);
    const QByteArray reply = fixture(name);
    QVERIFY(!reply.isEmpty());
    for (const qsizetype piece : {0, 1, 2, 3, 7, 64}) {
        const Read r = readIn(reply, piece);
        QCOMPARE(r.step, Step::Complete);
        QCOMPARE(r.status, status);
        QStringList seen;
        for (int i = 0; i < r.headers.Count(); ++i)
            seen << r.headers.Name(i);
        QCOMPARE(seen, names);
        // The name is asked for in lower case although the replies spell it `Server`: lookup must
        // ignore case while the stored names above keep theirs.
        QCOMPARE(r.headers.Value(QStringLiteral("server")), QStringLiteral("Recorder/1.0"));
        QCOMPARE(HttpHead::contentLength(r.headers).value_or(-1), length);
        // Whatever came with the head's last piece is the start of the body.
        const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
        QVERIFY(body.startsWith(r.body));
        if (piece == 0)
            QCOMPARE(r.body, body);
        QVERIFY(body.startsWith(bodyStart));
    }
}

void tst_HttpHead::bounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("bound");
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("headers");
    const QByteArray status = "HTTP/1.0 200 OK\r\n";
    // With the 17 bytes of the status line and the 2 of the blank line, a head with this one
    // header is 17 + 99 + 2 = 118 bytes.
    const QByteArray line = "X-Pad: " + QByteArray(90, 'p') + "\r\n"; // 99 bytes
    QTest::newRow("a head of exactly the bound")
        << status + line + "\r\n"
        << qsizetype(status.size() + line.size() + 2) << Step::Complete << 200 << 1;
    // With a bound of 117, the status line and the header end at byte 116 and are kept; the blank
    // line then reaches 118 and makes the head unusable. The bound therefore includes the blank
    // line.
    QTest::newRow("a head one byte over the bound, its status kept")
        << status + line + "\r\n"
        << qsizetype(status.size() + line.size() + 1) << Step::Unusable << 200 << 1;
    // 17 + 200 = 217 bytes have come without a line end. Waiting for one before checking the bound
    // would let a single line grow without limit.
    QTest::newRow("a line still coming in that is over the bound")
        << status + QByteArray(200, 'h') << qsizetype(200) << Step::Unusable << 200 << 0;
    // 17 + 183 is exactly 200, and reaching the bound is not yet crossing it.
    QTest::newRow("a line still coming in at the bound waits for more")
        << status + QByteArray(183, 'h') << qsizetype(200) << Step::More << 200 << 0;
    // The status stays 0 even when all the bytes come in one feed, so the length must be checked
    // before the finished line is parsed.
    QTest::newRow("a status line longer than the bound")
        << "HTTP/1.0 200 " + QByteArray(300, 'x') + "\r\n\r\n"
        << qsizetype(200) << Step::Unusable << 0 << 0;
    QTest::newRow("the body does not count toward the bound")
        << status + "\r\n" + QByteArray(500, 'b') << qsizetype(status.size() + 2) << Step::Complete
        << 200 << 0;
    QTest::newRow("no HTTP at all")
        << QByteArray("<html>\r\n\r\n") << qsizetype(1000) << Step::Unusable << 0 << 0;
    QTest::newRow("a status without three digits")
        << QByteArray("HTTP/1.0 20 OK\r\n\r\n") << qsizetype(1000) << Step::Unusable << 0 << 0;
    // Status 0 also stands for no status line read, so callers must tell the two apart by the
    // step, not by the number.
    QTest::newRow("a status of 000 is a status line read")
        << QByteArray("HTTP/1.1 000\r\nA: b\r\n\r\n") << qsizetype(1000) << Step::Complete << 0
        << 1;
    // Just `A : b ` counts as a header: ` folded` and `no colon` have no colon, and `: nameless`
    // has nothing before it. The two blanks before 503 are accepted as well.
    QTest::newRow("bare line feeds, lines without a name passed over")
        << QByteArray("HTTP/1.1  503 Busy\n folded\n: nameless\nno colon\nA : b \n\n")
        << qsizetype(1000) << Step::Complete << 503 << 1;
    // Headers are stored as their lines end, so one is already there although the blank line has
    // not come.
    QTest::newRow("a head the connection cut waits for more")
        << status + "A: b\r\n"
        << qsizetype(1000) << Step::More << 200 << 1;
    // The explicit length of 11 is needed because a QByteArray built from the bare literal would
    // stop at the NUL.
    QTest::newRow("a NUL and high bytes in a header are Latin-1 text")
        << status + QByteArray("N\0\xff: v\xe9\r\n\r\n", 11) << qsizetype(1000) << Step::Complete
        << 200 << 1;
}

void tst_HttpHead::bounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, bound);
    QFETCH(Step, step);
    QFETCH(int, status);
    QFETCH(int, headers);
    // Each row must give the same result for every cut, so neither the bound nor the parsing may
    // depend on how the network splits the bytes.
    for (const qsizetype piece : {0, 1, 5}) {
        const Read r = readIn(bytes, piece, bound);
        QCOMPARE(r.step, step);
        QCOMPARE(r.status, status);
        QCOMPARE(r.headers.Count(), headers);
    }
}

void tst_HttpHead::piecesAfterTheEnd()
{
    HttpHead complete(1000);
    QCOMPARE(complete.feed("HTTP/1.0 200 OK\r\n\r\nab"), Step::Complete);
    // Once the head is complete, further pieces are body as they stand: `E: f` looks like a header
    // but is not parsed, and its line ends stay.
    QCOMPARE(complete.feed("cd\r\nE: f\r\n\r\n"), Step::Complete);
    QCOMPARE(complete.headers().Count(), 0);
    QCOMPARE(complete.takeBody(), QByteArray("abcd\r\nE: f\r\n\r\n"));
    // Taking the body empties it, so no byte is handed out twice.
    QCOMPARE(complete.takeBody(), QByteArray());

    HttpHead unusable(1000);
    QCOMPARE(unusable.feed("SMTP ready\r\n"), Step::Unusable);
    // Unusable is final: a good head fed afterwards does not revive the parser, and its status is
    // not read.
    QCOMPARE(unusable.feed("HTTP/1.0 200 OK\r\n\r\n"), Step::Unusable);
    QCOMPARE(unusable.status(), 0);
    QCOMPARE(unusable.takeBody(), QByteArray());
}

void tst_HttpHead::contentLength_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<qint64>("length"); // -1 for none
    using L = Lines;
    QTest::newRow("missing") << L{{"Server", "x"}} << qint64(-1);
    QTest::newRow("plain, any letter case") << L{{"content-LENGTH", "42"}} << qint64(42);
    QTest::newRow("zero") << L{{"Content-Length", "0"}} << qint64(0);
    // 18 digits is the longest number accepted. The next row has 19 and is refused although
    // 1000000000000000000 would still fit in a qint64, so a limit on digits rules out overflow.
    QTest::newRow("18 digits") << L{{"Content-Length", "999999999999999999"}}
                               << qint64(999999999999999999);
    QTest::newRow("19 digits") << L{{"Content-Length", "1000000000000000000"}} << qint64(-1);
    QTest::newRow("a sign") << L{{"Content-Length", "+5"}} << qint64(-1);
    QTest::newRow("negative") << L{{"Content-Length", "-5"}} << qint64(-1);
    QTest::newRow("a blank inside") << L{{"Content-Length", "1 2"}} << qint64(-1);
    QTest::newRow("empty") << L{{"Content-Length", ""}} << qint64(-1);
    // Repeats are harmless while they agree. A different or unreadable second value, as in the
    // next two rows, makes the whole length count as missing instead of letting the first win.
    QTest::newRow("the same twice")
        << L{{"Content-Length", "7"}, {"Content-Length", "7"}} << qint64(7);
    QTest::newRow("two different")
        << L{{"Content-Length", "7"}, {"Content-Length", "8"}} << qint64(-1);
    QTest::newRow("one good, one unreadable")
        << L{{"Content-Length", "7"}, {"Content-Length", "x"}} << qint64(-1);
    // These are decimal digits to Unicode, so a check by character class would take them for 12;
    // the parser has to insist on ASCII.
    QTest::newRow("Arabic-Indic digits are no number")
        << L{{"Content-Length", QStringLiteral("\u0661\u0662")}} << qint64(-1);
}

void tst_HttpHead::contentLength()
{
    // QFETCH is a macro, and the comma inside the QPair type would split its arguments; the alias
    // `Lines` avoids that.
    QFETCH(Lines, lines);
    QFETCH(qint64, length);
    InternetHeaders headers;
    for (const auto& [name, value] : lines)
        headers.AppendHeader(name, value);
    // -1 can stand for no length because a negative value is itself refused, so no real result
    // collides with it.
    QCOMPARE(HttpHead::contentLength(headers).value_or(-1), length);
}

QTEST_GUILESS_MAIN(tst_HttpHead)
#include "tst_httphead.moc"
