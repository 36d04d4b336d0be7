// SPDX-License-Identifier: MIT
#include "protocol/ToolProtocol.h"

#include "base/FileName.h"
#include "common/HostileNames.h"

#include <QTest>

#include <string>

namespace {

// Tests tool::escaped and tool::unescaped as a pair: names and single byte values go through both
// and must return unchanged, fixed pairs pin the exact text written, and malformed lines must give
// no name. The round trips alone would pass with other reversible escapings, so it is the fixed
// pairs that hold the format. bytes() converts by length, so a zero byte inside a value does not
// cut it short.
std::string bytes(const QByteArray& a)
{
    return std::string(a.constData(), static_cast<size_t>(a.size()));
}

} // namespace

// A name in a tool's line: one line whatever its bytes, and read back as
// exactly the name it stands for.
class tst_ToolProtocol : public QObject
{
    Q_OBJECT
private slots:
    void everyNameComesBackFromItsLine_data() { hostileNames(); }
    void everyNameComesBackFromItsLine()
    {
        QFETCH(QString, name);
        const std::string raw = bytes(FileName::encode(name));
        const std::string line = tool::escaped(raw);
        for (const char c : line) {
            // Where char is signed, a byte such as 0xC3 is negative and would wrongly fail the
            // comparison with 0x20.
            const auto u = static_cast<unsigned char>(c);
            QVERIFY2(u >= 0x20 && u != 0x7f, line.c_str());
        }
        const std::optional<std::string> back = tool::unescaped(line);
        QVERIFY(back.has_value());
        QCOMPARE(QByteArray::fromStdString(*back), FileName::encode(name));
    }

    void everyByteComesBack()
    {
        // The counter is an int because an 8-bit one would wrap to 0 after 255 and never end the
        // loop.
        for (int b = 0; b < 256; ++b) {
            const std::string name = std::string("a") + static_cast<char>(b) + "z";
            const std::optional<std::string> back = tool::unescaped(tool::escaped(name));
            // An empty optional equals no string, so a line that is refused fails here as well.
            QVERIFY2(back == name, QByteArray::number(b).constData());
        }
    }

    void lineOfName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << QByteArray("Q3 Report.txt") << QByteArray("Q3 Report.txt");
        QTest::newRow("line breaks and a tab")
            << QByteArray("a\nb\rc\td") << QByteArray("a\\nb\\rc\\td");
        QTest::newRow("a backslash before an n stays two characters")
            << QByteArray("\\n") << QByteArray("\\\\n");
        QTest::newRow("other control characters and DEL in hex")
            << QByteArray("\x01\x1b\x7f", 3) << QByteArray("\\x01\\x1b\\x7f");
        // The size is given because the constructor would otherwise stop at the zero byte. The b
        // that follows is a hex digit too, so a reader must take exactly two digits after \x.
        QTest::newRow("a zero byte") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
        // 0xff occurs in no UTF-8 text, so this row shows that bytes pass through without being
        // decoded.
        QTest::newRow("bytes above ASCII as they are")
            << QByteArray("caf\xc3\xa9 \xff") << QByteArray("caf\xc3\xa9 \xff");
    }
    void lineOfName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, line);
        QCOMPARE(QByteArray::fromStdString(tool::escaped(bytes(name))), line);
    }

    // A line no tool writes names nothing, so that a damaged line is never
    // taken for another name.
    void damagedLinesNameNothing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a lone backslash at the end") << QByteArray("name\\");
        QTest::newRow("an unknown escape") << QByteArray("\\q");
        QTest::newRow("a hex escape cut short") << QByteArray("\\x4");
        QTest::newRow("a hex escape in capitals") << QByteArray("\\x1B");
        QTest::newRow("a hex escape that is not hex") << QByteArray("\\xzz");
        // 0x41 is A, which is written as itself; accepting this would give one name two spellings.
        QTest::newRow("a printable byte in hex") << QByteArray("\\x41");
        QTest::newRow("a line break in hex") << QByteArray("\\x0a");
        QTest::newRow("a raw line break") << QByteArray("a\nb");
        QTest::newRow("a raw escape character") << QByteArray("\x1b[31m");
    }
    void damagedLinesNameNothing()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!tool::unescaped(bytes(line)).has_value());
    }
};

QTEST_GUILESS_MAIN(tst_ToolProtocol)
#include "tst_toolprotocol.moc"
