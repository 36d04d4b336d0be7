// SPDX-License-Identifier: MIT
#include "net/Url.h"

#include <QTest>

// Checks how Url::parse splits an address into host, port and path, and which addresses it
// refuses. Qt Test runs parse() once for each row that parse_data() adds, pairing the two by the
// _data suffix. The columns are fetched by name, so a column renamed or retyped in one method must
// change in the other too. Rows that expect a refusal still state host, port and path, so they
// also fix what a refused address leaves in those fields.
class tst_Url : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("path");

        QTest::newRow("a host alone is asked for its root on port 80")
            << "www.tavrel.example" << true << "www.tavrel.example" << 80 << QByteArray("/");
        // Dropping https does not bring in port 443: with no port written, 80 is expected here
        // too.
        QTest::newRow("a scheme is dropped, whichever it is")
            << "https://www.tavrel.example/velmo/a.txt" << true << "www.tavrel.example" << 80
            << QByteArray("/velmo/a.txt");
        QTest::newRow("a port after the host is used")
            << "127.0.0.1:8080/velmo/Tavrel2_4unreg.dmg" << true << "127.0.0.1" << 8080
            << QByteArray("/velmo/Tavrel2_4unreg.dmg");
        QTest::newRow("the highest port is accepted")
            << "host:65535" << true << "host" << 65535 << QByteArray("/");
        QTest::newRow("a colon without a port keeps port 80")
            << "host:/x" << true << "host" << 80 << QByteArray("/x");
        QTest::newRow("an IPv6 literal in brackets takes its port after them")
            << "http://[::1]:8081/x" << true << "::1" << 8081 << QByteArray("/x");
        // The literal has colons of its own; the brackets keep its last group, A, from being taken
        // for a port.
        QTest::newRow("an IPv6 literal without a port is on port 80")
            << "[fe80::1:A]" << true << "fe80::1:A" << 80 << QByteArray("/");
        QTest::newRow("blanks around the address are not part of it")
            << "  host/p  " << true << "host" << 80 << QByteArray("/p");
        // %41 is neither decoded to A nor escaped again to %2541.
        QTest::newRow("a query and a fragment stay in the path as they are")
            << "host/p?q=1&r=%41#top" << true << "host" << 80 << QByteArray("/p?q=1&r=%41#top");
        // A raw CR LF would end the request line, and the text after it would be read as a header.
        QTest::newRow("a blank and a line break in the path are escaped, adding no header")
            << "host/a b\r\nX-Injected: 1" << true << "host" << 80
            << QByteArray("/a%20b%0D%0AX-Injected:%201");
        QTest::newRow("letters outside ASCII are sent as escaped UTF-8")
            << QStringLiteral("host/caf\u00E9") << true << "host" << 80 << QByteArray("/caf%C3%A9");
        QTest::newRow("a control character and DEL are escaped")
            << QStringLiteral("host/a\u0001b\u007F") << true << "host" << 80
            << QByteArray("/a%01b%7F");

        QTest::newRow("an empty address has no host") << "" << false << "" << 80 << QByteArray("/");
        QTest::newRow("a scheme alone has no host")
            << "http://" << false << "" << 80 << QByteArray("/");
        QTest::newRow("a path without a host has no host")
            << "/velmo/a.txt" << false << "" << 80 << QByteArray("/velmo/a.txt");
        QTest::newRow("a user name before the host is refused")
            << "user@host/x" << false << "user@host" << 80 << QByteArray("/x");
        QTest::newRow("a blank in the host is refused")
            << "bad host/x" << false << "bad host" << 80 << QByteArray("/x");
        QTest::newRow("port 0 is refused") << "host:0" << false << "host" << 80 << QByteArray("/");
        // One past the 16-bit range: cut to 16 bits, 65536 would become 0. The port is expected to
        // stay at 80.
        QTest::newRow("a port beyond 65535 is refused")
            << "host:65536" << false << "host" << 80 << QByteArray("/");
        QTest::newRow("a port with letters is refused")
            << "host:80a" << false << "host" << 80 << QByteArray("/");
        QTest::newRow("a negative port is refused")
            << "host:-1" << false << "host" << 80 << QByteArray("/");
        // The host comes back empty, yet the path is still split off at the slash.
        QTest::newRow("an unclosed bracket is refused")
            << "[::1:8080/x" << false << "" << 80 << QByteArray("/x");
        QTest::newRow("text after the bracket that is no port is refused")
            << "[::1]8080" << false << "::1" << 80 << QByteArray("/");
        QTest::newRow("a name in brackets is no IPv6 literal")
            << "[tavrel.example]" << false << "tavrel.example" << 80 << QByteArray("/");
        QTest::newRow("empty brackets are refused") << "[]" << false << "" << 80 << QByteArray("/");
    }

    void parse()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, path);
        const Url parsed = Url::parse(url);
        // A failed QCOMPARE leaves the function, so a wrong verdict hides any differences in the
        // fields below.
        QCOMPARE(parsed.valid, valid);
        QCOMPARE(parsed.host, host);
        QCOMPARE(int(parsed.port), port);
        QCOMPARE(parsed.path, path);
    }
};

QTEST_APPLESS_MAIN(tst_Url)

#include "tst_url.moc"
