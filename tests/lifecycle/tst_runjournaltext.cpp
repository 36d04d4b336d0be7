// SPDX-License-Identifier: MIT
// A run journal's bytes, as the program writes its records, read back: what
// is still open, a cut last record, and every way a journal is untrusted.
#include "lifecycle/RunJournalText.h"

#include <QTest>

namespace {
// Kind and inode vary by case; the other fields stay fixed so that openItems() can compare them
// after the round trip. The generation is not zero, which tells an item of the current layout from
// one read without it.
Trash::Identity made(char kind, std::uint64_t ino)
{
    Trash::Identity id;
    id.kind = kind;
    id.dev = 2049;
    id.ino = ino;
    id.birthSec = 1797492300;
    id.birthNsec = 7;
    id.generation = 0x8400d491;
    return id;
}

std::string M(const std::string& path, char kind = 'f', std::uint64_t ino = 1)
{
    return RunJournalText::record('M', path, made(kind, ino));
}

// The identity is left empty: a done record closes the made one by its path alone, as the "made
// and done" row shows.
std::string D(const std::string& path)
{
    return RunJournalText::record('D', path, {});
}

const std::string H(RunJournalText::kHeader);
const std::string E(RunJournalText::kEarlierHeader);

// A record as the earlier layout has it: no generation, its own checksum.
std::string earlier(const std::string& record)
{
    // The generation ends the fixed part, so the bytes from kFixedEarlier up to kFixed are left
    // out, and the path behind them is kept. The 4 taken off the length are the old checksum,
    // which no longer fits the shortened bytes.
    std::string r =
        record.substr(0, RunJournalText::kFixedEarlier) +
        record.substr(RunJournalText::kFixed, record.size() - RunJournalText::kFixed - 4);
    // 32-bit FNV-1a over all bytes so far. The cast matters where char is signed: 0xE9 would
    // otherwise widen to 0xFFFFFFE9 and upset the upper bits.
    std::uint32_t h = 2166136261u;
    for (const char c : r)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    // Lowest byte first: a sum of 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        r.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
    return r;
}

// Reads `journal` and compares its open items' paths with `open` ("untrusted"
// alone: the journal is not read at all), each item's identity checked by
// `checkItem`.
template <typename CheckItem>
void checkOpenItems(const QByteArray& journal, const QStringList& open, const CheckItem& checkItem)
{
    const auto items = RunJournalText::openItems(journal.toStdString(), 1 << 20);
    // Not the same as an empty list, which stands for a journal that was read and has nothing
    // open.
    if (open == QStringList{"untrusted"}) {
        QVERIFY(!items);
        return;
    }
    QVERIFY(items);
    QStringList paths;
    for (const RunJournalText::Item& item : *items) {
        // Latin-1 turns each byte into one character, so a name that is not valid UTF-8 still
        // compares exactly.
        paths << QString::fromLatin1(item.path.data(), static_cast<qsizetype>(item.path.size()));
        checkItem(item);
        // A failed QCOMPARE in checkItem returns from that callable alone, so the loop has to ask.
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(paths, open);
}
} // namespace

class tst_RunJournalText : public QObject
{
    Q_OBJECT
private slots:
    void openItems_data();
    void openItems();
    void readsTheEarlierLayout_data();
    void readsTheEarlierLayout();
};

void tst_RunJournalText::openItems_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QStringList>("open"); // paths; "untrusted" for none at all
    const auto b = [](const std::string& s) { return QByteArray::fromStdString(s); };
    const QStringList untrusted{"untrusted"};
    QTest::newRow("a header alone") << b(H) << QStringList();
    QTest::newRow("made, in order") << b(H + M("/a", 'd') + M("/a/b")) << QStringList{"/a", "/a/b"};
    QTest::newRow("made and done") << b(H + M("/a") + M("/b") + D("/a")) << QStringList{"/b"};
    QTest::newRow("made again after done")
        << b(H + M("/a") + D("/a") + M("/a", 'f', 2)) << QStringList{"/a"};
    QTest::newRow("a name of bytes with a line break")
        << b(H + M("/caf\xe9\nx")) << QStringList{QString::fromLatin1("/caf\xe9\nx")};
    QTest::newRow("the last record cut short is left out")
        << b(H + M("/a") + M("/b").substr(0, 30)) << QStringList{"/a"};
    QTest::newRow("a cut inside the length") << b(H + M("/a") + "\x02\x00") << QStringList{"/a"};
    QTest::newRow("no header") << b(M("/a")) << untrusted;
    QTest::newRow("nothing") << QByteArray() << untrusted;
    std::string flipped = H + M("/a") + M("/b");
    // Changes one bit inside the first record. The whole record after it keeps the damage from
    // passing for a cut end.
    flipped[H.size() + 10] ^= 1;
    QTest::newRow("a whole record that does not check out") << b(flipped) << untrusted;
    QTest::newRow("a relative path") << b(H + M("a")) << untrusted;
    // The explicit length keeps the bytes after the NUL; without it the string would end at "/a".
    QTest::newRow("a NUL in a path") << b(H + M(std::string("/a\0b", 4))) << untrusted;
    QTest::newRow("an unknown kind") << b(H + M("/a", 'l')) << untrusted;
    QTest::newRow("an unknown tag")
        << b(H + RunJournalText::record('X', "/a", made('f', 1))) << untrusted;
    QTest::newRow("a length of zero") << b(H + std::string(40, '\0')) << untrusted;
    // With its slash this path has 4097 bytes, one too many; the next row's has 4096 and is read.
    // Together they pin the limit.
    QTest::newRow("a length over the longest path")
        << b(H + M("/" + std::string(4096, 'p'))) << untrusted;
    QTest::newRow("the longest path") << b(H + M("/" + std::string(4095, 'p')))
                                      << QStringList{QString("/" + QString(4095, u'p'))};
}

void tst_RunJournalText::openItems()
{
    QFETCH(QByteArray, journal);
    QFETCH(QStringList, open);
    // The inode is not compared, because the "made again after done" row uses 2 instead of 1.
    checkOpenItems(journal, open, [](const RunJournalText::Item& item) {
        QCOMPARE(item.id.dev, std::uint64_t(2049));
        QCOMPARE(item.id.birthSec, std::int64_t(1797492300));
        QCOMPARE(item.id.birthNsec, std::uint32_t(7));
        QCOMPARE(item.id.generation, std::uint64_t(0x8400d491));
    });
    // A failure inside checkOpenItems() returns only from there, and an untrusted journal has no
    // successful read to set against a smaller bound.
    if (QTest::currentTestFailed() || open == QStringList{"untrusted"})
        return;
    // A journal over the bound is not read at all.
    QVERIFY(!RunJournalText::openItems(journal.toStdString(), size_t(journal.size()) - 1) ||
            journal.isEmpty());
}

void tst_RunJournalText::readsTheEarlierLayout_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QStringList>("open"); // paths; "untrusted" for none at all
    const auto b = [](const std::string& s) { return QByteArray::fromStdString(s); };
    const QStringList untrusted{"untrusted"};
    QTest::newRow("an earlier journal's open items are read without a generation")
        << b(E + earlier(M("/a")) + earlier(M("/b", 'd')) + earlier(D("/a"))) << QStringList{"/b"};
    QTest::newRow("an earlier journal cut inside its last record is read up to it")
        << b(E + earlier(M("/a")) + earlier(M("/b")).substr(0, 30)) << QStringList{"/a"};
    QTest::newRow("records of the current layout under the earlier header are untrusted")
        << b(E + M("/a")) << untrusted;
    // Two records, because one alone is shorter than the current layout needs for the same path
    // and could pass for a cut last record.
    QTest::newRow("records of the earlier layout under the current header are untrusted")
        << b(H + earlier(M("/a")) + earlier(M("/b"))) << untrusted;
}

void tst_RunJournalText::readsTheEarlierLayout()
{
    QFETCH(QByteArray, journal);
    QFETCH(QStringList, open);
    // Inode 1 holds for each open item here, as these rows keep M()'s default. The generation
    // missing from the bytes must come back as 0, not as made()'s value.
    checkOpenItems(journal, open, [](const RunJournalText::Item& item) {
        QCOMPARE(item.id.ino, std::uint64_t(1));
        QCOMPARE(item.id.birthSec, std::int64_t(1797492300));
        QCOMPARE(item.id.birthNsec, std::uint32_t(7));
        QCOMPARE(item.id.generation, std::uint64_t(0));
    });
}

QTEST_GUILESS_MAIN(tst_RunJournalText)
#include "tst_runjournaltext.moc"
