// SPDX-License-Identifier: MIT
// The hand-over message: as the program writes it, and as it reads what a
// peer sends, on every bound and refusal.
#include "app/HandOverMessage.h"

#include <QTest>

using Outcome = HandOverMessage::Read::Outcome;

namespace {
// The bytes of a literal, its NULs included.
template <size_t N> QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}
} // namespace

class tst_HandOverMessage : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void read_data();
    void read();
    void writeRefuses();
};

void tst_HandOverMessage::roundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("expand");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a drop in a format") << QStringList{"/home/u/a", "/home/u/b c"} << "zip" << false
                                        << bytesOf("zip\0/home/u/a\0/home/u/b c\0\0");
    QTest::newRow("a drop without a format")
        << QStringList{"/x"} << QString() << false << bytesOf("\0/x\0\0");
    QTest::newRow("archives to expand") << QStringList{"/p/pkg-1.0.tar.gz"} << QString() << true
                                        << bytesOf("--expand\0/p/pkg-1.0.tar.gz\0\0");
    // A name that is not UTF-8 rides as its bytes.
    QTest::newRow("names as bytes")
        << QStringList{QStringLiteral("/caf") + QChar(0xDCE9), QStringLiteral("/\U0001F600\n")}
        << "gzip" << false << bytesOf("gzip\0/caf\xe9\0/\xf0\x9f\x98\x80\n\0\0");
}

void tst_HandOverMessage::roundTrip()
{
    QFETCH(QStringList, items);
    QFETCH(QString, format);
    QFETCH(bool, expand);
    QFETCH(QByteArray, bytes);
    QCOMPARE(HandOverMessage::write(items, format, expand), bytes);
    const HandOverMessage::Read read = HandOverMessage::read(bytes);
    QCOMPARE(read.outcome, Outcome::Complete);
    QCOMPARE(read.items, items);
    QCOMPARE(read.format, format);
    QCOMPARE(read.expand, expand);
    // Every start of it is a message still coming in.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        QCOMPARE(HandOverMessage::read(QByteArrayView(bytes).first(n)).outcome, Outcome::More);
}

void tst_HandOverMessage::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");
    const QByteArray field(HandOverMessage::kMaxField, 'f');
    const QByteArray item = '/' + QByteArray(HandOverMessage::kMaxField - 1, 'i');
    QTest::newRow("no items") << bytesOf("zip\0\0") << Outcome::Refused;
    QTest::newRow("nothing but the end") << bytesOf("\0\0") << Outcome::Refused;
    QTest::newRow("a relative item") << bytesOf("zip\0a\0\0") << Outcome::Refused;
    QTest::newRow("bytes after the end") << bytesOf("zip\0/a\0\0x") << Outcome::Refused;
    QTest::newRow("a field of the bound")
        << "zip" + QByteArray(1, '\0') + item + QByteArray(2, '\0') << Outcome::Complete;
    QTest::newRow("a field over the bound")
        << "zip" + QByteArray(1, '\0') + item + "i" + QByteArray(2, '\0') << Outcome::Refused;
    QTest::newRow("a field still coming in at the bound") << field << Outcome::More;
    QTest::newRow("a field still coming in over the bound") << field + "f" << Outcome::Refused;
    QTest::newRow("a message over the bound")
        << QByteArray(HandOverMessage::kMaxMessage + 1, '\0') << Outcome::Refused;
}

void tst_HandOverMessage::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    QCOMPARE(HandOverMessage::read(bytes).outcome, outcome);
}

void tst_HandOverMessage::writeRefuses()
{
    QVERIFY(HandOverMessage::write({}, QStringLiteral("zip"), false).isEmpty());
    QVERIFY(HandOverMessage::write({"/a"}, QStringLiteral("zip"), true).isEmpty());
    QVERIFY(HandOverMessage::write({"/a", ""}, QString(), false).isEmpty());
    QVERIFY(HandOverMessage::write({QString::fromUtf8("/a\0b", 4)}, QString(), false).isEmpty());
    const QString longest = '/' + QString(HandOverMessage::kMaxField - 1, u'n');
    QVERIFY(!HandOverMessage::write({longest}, QString(), false).isEmpty());
    QVERIFY(HandOverMessage::write({longest + u'n'}, QString(), false).isEmpty());
    // Sixteen fields of the bound pass the message's bound.
    QVERIFY(HandOverMessage::write(QStringList(16, longest), QString(), false).isEmpty());
    QVERIFY(!HandOverMessage::write(QStringList(15, longest), QString(), false).isEmpty());
}

QTEST_GUILESS_MAIN(tst_HandOverMessage)
#include "tst_handovermessage.moc"
