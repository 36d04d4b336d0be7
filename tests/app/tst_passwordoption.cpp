// SPDX-License-Identifier: MIT
// --password on the command line: where it is understood, how it reaches a
// running window, the status of a command line that misuses it, and a
// batch that makes a zip with a password (this binary started as the
// program, its password dialogs answered by a user). The password itself is
// never on the command line nor in the message.
#include "app/CommandLine.h"
#include "app/HandOverMessage.h"
#include "common/AsProgram.h"
#include "common/PrivateHome.h"
#include "common/ToolRun.h"
#include "common/Tree.h"
#include "jobui/PasswordDialog.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using Outcome = HandOverMessage::Read::Outcome;

namespace {
template <size_t N> QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

const QString kPassword = QStringLiteral("batch pass 91x");

// The user at the program's screen, in the program started by this test:
// types the password into every password dialog, or, when the test asks
// for it (TAVREL_TEST_CANCEL, read by this test's code alone), cancels it.
void answerPasswordDialogs()
{
    qAddPreRoutine([] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* ask = qobject_cast<PasswordDialog*>(w);
                if (!ask || !ask->isVisible() || !ask->isEnabled())
                    continue;
                if (qEnvironmentVariableIsSet("TAVREL_TEST_CANCEL")) {
                    ask->reject();
                } else {
                    ask->field->setText(kPassword);
                    ask->accept();
                }
            }
        });
        timer->start(50);
    });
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
    void aBatchZipsWithAPassword_data();
    void aBatchZipsWithAPassword();
};

namespace {
struct Case
{
    const char* row;
    QStringList args;
    bool understood;
};

QList<Case> commandLines()
{
    return {
        {"zip with a password is understood", {"--format", "zip", "--password", "a"}, true},
        {"the format's letter case does not count",
         {"--password", "--format", "ZIP", "--quit-when-done", "a"},
         true},
        {"a password without a format is not understood", {"--password", "a"}, false},
        {"a password for a gzip archive is not understood",
         {"--format", "gzip", "--password", "a"},
         false},
        {"a password with --expand is not understood", {"--expand", "--password", "a.zip"}, false},
        {"a password given as a value is not understood",
         {"--format", "zip", "--password=secret", "a"},
         false},
    };
}
} // namespace

void tst_PasswordOption::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("understood");
    for (const Case& c : commandLines())
        QTest::newRow(c.row) << c.args << c.understood;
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
    QTest::addColumn<QStringList>("args");
    for (const Case& c : commandLines()) {
        if (!c.understood)
            QTest::newRow(c.row) << c.args;
    }
}

// The program itself answers a command line not understood with 2 and the
// usage text, which names the option; no window, no job.
void tst_PasswordOption::usageStatus()
{
    QFETCH(QStringList, args);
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

void tst_PasswordOption::aBatchZipsWithAPassword_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("status");
    QTest::newRow("the password given, the zip is made encrypted") << false << 0;
    QTest::newRow("cancelled in the dialog, nothing is made") << true << 5;
}

// What the file managers' "Zip with password…" runs.
void tst_PasswordOption::aBatchZipsWithAPassword()
{
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTestFile(dir.filePath(QStringLiteral("Taxes/2025.txt")), "income: 1\n");
    const QStringList before = tree(dir.path());
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (cancel)
        environment.insert(QStringLiteral("TAVREL_TEST_CANCEL"), QStringLiteral("1"));
    p.setProcessEnvironment(environment);
    startAsProgram(p, dir.path(), {"--quit-when-done", "--format", "zip", "--password", "Taxes"});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    const QString archive = dir.filePath(QStringLiteral("Taxes.zip"));
    if (cancel) {
        QCOMPARE(tree(dir.path()), before);
        return;
    }
    const ToolResult right = runTool(
        QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + kPassword, archive});
    QVERIFY2(right.exitCode == 0, right.out.constData());
    const ToolResult none =
        runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pnone"), archive});
    QVERIFY(none.exitCode != 0);
}

int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, [] { answerPasswordDialogs(); }))
        return *status;
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    tst_PasswordOption test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_passwordoption.moc"
