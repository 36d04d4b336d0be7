// SPDX-License-Identifier: MIT
// The hand-over message: as the program writes it, and as it reads what a
// peer sends, on every bound and refusal.
#include "app/HandOverMessage.h"
#include "app/StartupNotification.h"

#include <QTest>

using Outcome = HandOverMessage::Read::Outcome;

namespace {
// The bytes of a literal, its NULs included.
template <size_t N> QByteArray bytesOf(const char (&s)[N])
{
    // N counts the NUL the compiler adds, so it is taken off. The length is passed because a
    // QByteArray made from the pointer alone would end at the first NUL: "zip\0/x\0\0" would
    // become "zip".
    return QByteArray(s, N - 1);
}
} // namespace

// A message is a row of fields, each ended by a NUL: first the format, "--expand" or nothing, then
// perhaps a start-up ID, then the items as absolute paths. An empty field ends it. The tests check
// the bytes written, the outcome of reading them, and what is refused on either side.
class tst_HandOverMessage : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void read_data();
    void read();
    void writeRefuses();
    void removeChunks_data();
    void removeChunks();
};

void tst_HandOverMessage::roundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("expand");
    QTest::addColumn<QByteArray>("startupId");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a drop in a format")
        << QStringList{"/home/u/a", "/home/u/b c"} << "zip" << false << QByteArray()
        << bytesOf("zip\0/home/u/a\0/home/u/b c\0\0");
    // The first field is always there, even when empty, so the message starts with a NUL. In this
    // place an empty field doesn't mean the end.
    QTest::newRow("a drop without a format")
        << QStringList{"/x"} << QString() << false << QByteArray() << bytesOf("\0/x\0\0");
    QTest::newRow("archives to expand")
        << QStringList{"/p/pkg-1.0.tar.gz"} << QString() << true << QByteArray()
        << bytesOf("--expand\0/p/pkg-1.0.tar.gz\0\0");
    // A name that is not UTF-8 rides as its bytes.
    QTest::newRow("names as bytes")
        << QStringList{QStringLiteral("/caf") + QChar(0xDCE9), QStringLiteral("/\U0001F600\n")}
        << "gzip" << false << QByteArray() << bytesOf("gzip\0/caf\xe9\0/\xf0\x9f\x98\x80\n\0\0");
    QTest::newRow("a drop started by a launcher on X")
        << QStringList{"/x"} << "zip" << false << QByteArray("menu-1234-host-tavrel-0_TIME5678")
        << bytesOf("zip\0--startup-id=menu-1234-host-tavrel-0_TIME5678\0/x\0\0");
    QTest::newRow("archives to expand, started by a launcher on X")
        << QStringList{"/a.zip"} << QString() << true << QByteArray("id_TIME1")
        << bytesOf("--expand\0--startup-id=id_TIME1\0/a.zip\0\0");
    // The bound itself is still allowed; read_data has the ID one byte longer, which is refused.
    QTest::newRow("a start-up ID of the longest length")
        << QStringList{"/x"} << QString() << false
        << QByteArray(HandOverMessage::kMaxStartupId, 'i')
        << bytesOf("\0--startup-id=") + QByteArray(HandOverMessage::kMaxStartupId, 'i') +
               bytesOf("\0/x\0\0");
}

void tst_HandOverMessage::roundTrip()
{
    QFETCH(QStringList, items);
    QFETCH(QString, format);
    QFETCH(bool, expand);
    QFETCH(QByteArray, startupId);
    QFETCH(QByteArray, bytes);
    QCOMPARE(HandOverMessage::write(items, format, expand, startupId), bytes);
    const HandOverMessage::Read read = HandOverMessage::read(bytes);
    QCOMPARE(read.outcome, Outcome::Complete);
    QCOMPARE(read.items, items);
    QCOMPARE(read.format, format);
    QCOMPARE(read.expand, expand);
    QCOMPARE(read.startupId, startupId);
    // Every start of it is a message still coming in.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        QCOMPARE(HandOverMessage::read(QByteArrayView(bytes).first(n)).outcome, Outcome::More);
}

void tst_HandOverMessage::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");
    const QByteArray field(HandOverMessage::kMaxField, 'f');
    // The slash counts towards the bound: with kMaxField - 1 more bytes the item is exactly as
    // long as a field may be.
    const QByteArray item = '/' + QByteArray(HandOverMessage::kMaxField - 1, 'i');
    QTest::newRow("no items") << bytesOf("zip\0\0") << Outcome::Refused;
    // The first NUL ends an empty format and the second ends the message, which leaves no items.
    QTest::newRow("nothing but the end") << bytesOf("\0\0") << Outcome::Refused;
    QTest::newRow("a relative item") << bytesOf("zip\0a\0\0") << Outcome::Refused;
    QTest::newRow("bytes after the end") << bytesOf("zip\0/a\0\0x") << Outcome::Refused;
    // Put together from parts because the item's length is only known by its constant. The NULs
    // are added as byte arrays, since a plain literal joined on would stop at its first NUL.
    QTest::newRow("a field of the bound")
        << "zip" + QByteArray(1, '\0') + item + QByteArray(2, '\0') << Outcome::Complete;
    QTest::newRow("a field over the bound")
        << "zip" + QByteArray(1, '\0') + item + "i" + QByteArray(2, '\0') << Outcome::Refused;
    // A field without its NUL may still be ended by the next byte when it is at the bound. One
    // byte more and no ending could make it valid, so it is refused without waiting for the rest.
    QTest::newRow("a field still coming in at the bound") << field << Outcome::More;
    QTest::newRow("a field still coming in over the bound") << field + "f" << Outcome::Refused;
    QTest::newRow("a message over the bound")
        << QByteArray(HandOverMessage::kMaxMessage + 1, '\0') << Outcome::Refused;
    QTest::newRow("a start-up ID without items")
        << bytesOf("zip\0--startup-id=abc\0\0") << Outcome::Refused;
    QTest::newRow("an empty start-up ID")
        << bytesOf("zip\0--startup-id=\0/a\0\0") << Outcome::Refused;
    QTest::newRow("a start-up ID with a blank")
        << bytesOf("zip\0--startup-id=a b\0/a\0\0") << Outcome::Refused;
    QTest::newRow("a start-up ID with a quote")
        << bytesOf("zip\0--startup-id=a\"b\0/a\0\0") << Outcome::Refused;
    QTest::newRow("a start-up ID over its bound")
        << "zip" + QByteArray(1, '\0') +
               "--startup-id=" + QByteArray(HandOverMessage::kMaxStartupId + 1, 'i') +
               bytesOf("\0/a\0\0")
        << Outcome::Refused;
    // The ID's place is straight after the first field. Further on, only absolute paths are
    // accepted.
    QTest::newRow("a start-up ID among the items")
        << bytesOf("zip\0/a\0--startup-id=abc\0\0") << Outcome::Refused;
}

void tst_HandOverMessage::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    QCOMPARE(HandOverMessage::read(bytes).outcome, outcome);
}

void tst_HandOverMessage::writeRefuses()
{
    // An empty result is how write refuses, and it can't be taken for a message, as even the
    // shortest has bytes.
    QVERIFY(HandOverMessage::write({}, QStringLiteral("zip"), false).isEmpty());
    QVERIFY(HandOverMessage::write({"/a"}, QStringLiteral("zip"), true).isEmpty());
    // An empty item would be written as an empty field and so end the message early.
    QVERIFY(HandOverMessage::write({"/a", ""}, QString(), false).isEmpty());
    // A NUL within a name would split it in two: "/a\0b" would arrive as "/a" and "b".
    QVERIFY(HandOverMessage::write({QString::fromUtf8("/a\0b", 4)}, QString(), false).isEmpty());
    const QString longest = '/' + QString(HandOverMessage::kMaxField - 1, u'n');
    QVERIFY(!HandOverMessage::write({longest}, QString(), false).isEmpty());
    QVERIFY(HandOverMessage::write({longest + u'n'}, QString(), false).isEmpty());
    // Sixteen fields of the bound pass the message's bound.
    QVERIFY(HandOverMessage::write(QStringList(16, longest), QString(), false).isEmpty());
    // The largest number of longest items that still fits, which pins the message's bound from
    // below.
    QVERIFY(!HandOverMessage::write(QStringList(15, longest), QString(), false).isEmpty());
    // A start-up ID that could not be told to the launcher as it is stays
    // behind; the items go all the same.
    for (const QByteArray& id :
         {QByteArray("a b"), QByteArray("a\\b"), QByteArray("caf\xe9"), QByteArray("a\nb"),
          QByteArray(HandOverMessage::kMaxStartupId + 1, 'i')})
        QCOMPARE(HandOverMessage::write({"/a"}, QString(), false, id), bytesOf("\0/a\0\0"));
}

// What the running window tells the launcher of a start it took over: the
// "remove" message, in the 20-byte pieces of X client messages, its
// terminating NUL included.
void tst_HandOverMessage::removeChunks_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QList<QByteArray>>("chunks");
    // "remove: ID=" takes 11 bytes and the ID 7; with the terminating NUL that is 19, and one more
    // NUL pads the piece to 20.
    QTest::newRow("a short ID fits one piece")
        << QByteArray("a_TIME1") << QList<QByteArray>{bytesOf("remove: ID=a_TIME1\0\0")};
    // 11 + 9 bytes fill the piece exactly. The text still needs its NUL, so a second piece follows
    // that holds nothing else.
    QTest::newRow("an ID that fills the piece: the NUL takes one of its own")
        << QByteArray("123456789")
        << QList<QByteArray>{"remove: ID=123456789", QByteArray(20, '\0')};
    // The first piece has room for 9 bytes of the ID, "kde-launc". The other 16 go into the
    // second, and four NULs fill it up.
    QTest::newRow("a longer ID goes on in the next piece")
        << QByteArray("kde-launcher-42_TIME99999")
        << QList<QByteArray>{"remove: ID=kde-launc", bytesOf("her-42_TIME99999\0\0\0\0")};
}

void tst_HandOverMessage::removeChunks()
{
    QFETCH(QByteArray, id);
    QFETCH(QList<QByteArray>, chunks);
    QCOMPARE(StartupNotification::removeChunks(id), chunks);
}

// These tests work on bytes and strings alone, so a main without a GUI application will do and no
// display is needed.
QTEST_GUILESS_MAIN(tst_HandOverMessage)
#include "tst_handovermessage.moc"
