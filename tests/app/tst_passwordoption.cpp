// SPDX-License-Identifier: MIT
// --password on the command line: where it is understood, how it reaches a
// running window, and the status of a command line that misuses it. The
// password itself is never on the command line nor in the message.
#include "app/CommandLine.h"
#include "app/HandOverMessage.h"

#include <QProcess>
#include <QTest>

using Outcome = HandOverMessage::Read::Outcome;

namespace {
template <size_t N> QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}
} // namespace

class tst_PasswordOption : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void usageStatus_data();
    void usageStatus();
    void handOver_data();
    void handOver();
    void handOverRefuses_data();
    void handOverRefuses();
};

void tst_PasswordOption::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("understood");
    QTest::newRow("zip with a password is understood")
        << QStringList{"--format", "zip", "--password", "a"} << true;
    QTest::newRow("the format's letter case does not count")
        << QStringList{"--password", "--format", "ZIP", "--quit-when-done", "a"} << true;
    QTest::newRow("a password without a format is not understood")
        << QStringList{"--password", "a"} << false;
    QTest::newRow("a password for a gzip archive is not understood")
        << QStringList{"--format", "gzip", "--password", "a"} << false;
    QTest::newRow("a password with --expand is not understood")
        << QStringList{"--expand", "--password", "a.zip"} << false;
    QTest::newRow("a password given as a value is not understood")
        << QStringList{"--format", "zip", "--password=secret", "a"} << false;
}

void tst_PasswordOption::parse()
{
    QFETCH(QStringList, args);
    QFETCH(bool, understood);
    const CommandLine cl = CommandLine::parse(QStringList{"tavrel"} + args);
    QVERIFY2(cl.error.isEmpty() == understood, qPrintable(cl.error));
    if (understood)
        QVERIFY(cl.password);
}

void tst_PasswordOption::usageStatus_data()
{
    parse_data();
}

// The program itself answers a command line not understood with 2 and the
// usage text, which names the option; no window, no job.
void tst_PasswordOption::usageStatus()
{
    QFETCH(QStringList, args);
    QFETCH(bool, understood);
    if (understood)
        return; // the jobs' own tests run these
    QProcess p;
    p.start(qEnvironmentVariable("TAVREL_BIN"), args);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), CommandLine::kUsageError);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("--password"), err.constData());
}

void tst_PasswordOption::handOver_data()
{
    QTest::addColumn<QByteArray>("startupId");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zips with a password")
        << QByteArray() << bytesOf("zip\0--password\0/home/u/a\0\0");
    QTest::newRow("zips with a password, started by a launcher on X")
        << QByteArray("id_TIME1")
        << bytesOf("zip\0--password\0--startup-id=id_TIME1\0/home/u/a\0\0");
}

void tst_PasswordOption::handOver()
{
    QFETCH(QByteArray, startupId);
    QFETCH(QByteArray, bytes);
    const QByteArray written = HandOverMessage::write(
        {QStringLiteral("/home/u/a")}, QStringLiteral("zip"), false, startupId, true);
    QCOMPARE(written, bytes);
    const HandOverMessage::Read read = HandOverMessage::read(written);
    QCOMPARE(read.outcome, Outcome::Complete);
    QVERIFY(read.password);
    QCOMPARE(read.format, QStringLiteral("zip"));
    QCOMPARE(read.startupId, startupId);
    QCOMPARE(read.items, QStringList{QStringLiteral("/home/u/a")});
    // Without the option the message is as it always was.
    const HandOverMessage::Read plain =
        HandOverMessage::read(HandOverMessage::write({"/home/u/a"}, "zip", false, startupId));
    QCOMPARE(plain.outcome, Outcome::Complete);
    QVERIFY(!plain.password);
}

void tst_PasswordOption::handOverRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a password with archives to expand")
        << bytesOf("--expand\0--password\0/a.zip\0\0");
    QTest::newRow("a password without a format") << bytesOf("\0--password\0/a\0\0");
    QTest::newRow("a password after the start-up ID")
        << bytesOf("zip\0--startup-id=id_TIME1\0--password\0/a\0\0");
    QTest::newRow("a password twice") << bytesOf("zip\0--password\0--password\0/a\0\0");
}

// A message that puts the field where it does not go is no message of ours;
// and such a message is never written.
void tst_PasswordOption::handOverRefuses()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(HandOverMessage::read(bytes).outcome, Outcome::Refused);
    QVERIFY(HandOverMessage::write({"/a"}, QString(), true, {}, true).isEmpty());
    QVERIFY(HandOverMessage::write({"/a"}, QString(), false, {}, true).isEmpty());
}

QTEST_GUILESS_MAIN(tst_PasswordOption)
#include "tst_passwordoption.moc"
