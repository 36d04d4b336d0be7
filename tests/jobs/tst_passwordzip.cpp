// SPDX-License-Identifier: MIT
// A compression job that makes a zip with a password: the real job with the
// real ditto, its password dialogs answered offscreen, the zip read back by
// 7-Zip and expanded by a real expansion job with its own password dialog.

#include "base/FileName.h"
#include "base/FolderItem.h"
#include "base/Paths.h"
#include "common/StartedByUs.h"
#include "common/ToolRun.h"
#include "common/Tree.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/Job.h"
#include "jobui/PasswordDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString kRight = QStringLiteral("Open sesame 7f3k");
const QString kOther = QStringLiteral("Open sesame 7f3j");

PasswordDialog* shownPasswordDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<PasswordDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Runs the jobs to their end, answering each password dialog with the next
// password (typed, or pasted, then Enter), or "Cancel" when none is left;
// notes what each dialog asked, what each alert told (and presses its "Ok"),
// and any process of ours whose command line or environment holds a
// password.
struct Answering
{
    QStringList passwords;
    bool pasted = false;
    QStringList asked;
    QStringList told;
    QStringList leaks;
    bool sawDitto = false;
    bool unmasked = false;

    void lookForLeaks()
    {
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (pid.toInt() <= 0 || !startedByUs(pid.toLongLong()))
                continue;
            for (const char* part : {"cmdline", "environ"}) {
                QFile f(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = f.read(1 << 20);
                if (text.contains("sesame"))
                    leaks << pid + QLatin1Char(' ') + QLatin1String(part);
                if (text.startsWith("ditto\0") && text.contains("\0--passphrase-from\0"))
                    sawDitto = true;
            }
        }
    }

    bool run()
    {
        QDeadlineTimer deadline(120000);
        while (Job::liveJobs() > 0 && !deadline.hasExpired()) {
            lookForLeaks();
            if (PasswordDialog* ask = shownPasswordDialog()) {
                asked << ask->text->text();
                unmasked = unmasked || ask->field->echoMode() != QLineEdit::Password;
                if (passwords.isEmpty()) {
                    QTest::mouseClick(ask->findChild<QPushButton*>(QStringLiteral("cancel")),
                                      Qt::LeftButton);
                } else if (pasted) {
                    QGuiApplication::clipboard()->setText(passwords.takeFirst());
                    QTest::keySequence(ask->field, QKeySequence::Paste);
                    QTest::keyClick(ask->field, Qt::Key_Return);
                } else {
                    QTest::keyClicks(ask->field, passwords.takeFirst());
                    QTest::keyClick(ask->field, Qt::Key_Return);
                }
            }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w);
                    box && box->isVisible() && box->objectName() == QLatin1String("jobAlert")) {
                    told << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            }
            QTest::qWait(10);
        }
        return Job::liveJobs() == 0;
    }
};

// The folder "Data" the cases zip, in `dir`: one small file of known text.
QString makeData(const QTemporaryDir& dir)
{
    const QString src = dir.filePath(QStringLiteral("Data"));
    writeTestFile(src + QStringLiteral("/a.txt"), "hidden");
    return src;
}

void zipWithPassword(const QString& path)
{
    const FolderItem item(path);
    (new Compression)->Compress(item.ShellPath(), item, Formats::zip(), true);
}

} // namespace

class TestPasswordZip : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Job::setTickForTesting(std::chrono::milliseconds(50)); }
    void zipWithPassword_data();
    void zipWithPassword();
    void cancellingWithdrawsTheQuestion_data();
    void cancellingWithdrawsTheQuestion();
    void unhandablePasswordMakesNothing_data();
    void unhandablePasswordMakesNothing();
};

void TestPasswordZip::zipWithPassword_data()
{
    QTest::addColumn<QStringList>("passwords"); // typed, one per dialog; then Cancel
    QTest::addColumn<QStringList>("asks");      // what each dialog asked, in part
    QTest::addColumn<bool>("made");
    const QString choose = QStringLiteral("Enter a password for \u201CData.zip\u201D:");
    const QString again = QStringLiteral("Enter the password for \u201CData.zip\u201D again:");
    const QString differed = QStringLiteral("The passwords differed.");
    QTest::newRow("the password typed twice makes the zip")
        << QStringList{kRight, kRight} << QStringList{choose, again} << true;
    QTest::newRow("two passwords that differ are asked for again")
        << QStringList{kRight, kOther, kRight, kRight}
        << QStringList{choose, again, differed, again} << true;
    QTest::newRow("an empty password is asked for again")
        << QStringList{QString(), kRight, kRight} << QStringList{choose, choose, again} << true;
    QTest::newRow("cancelled at the first question, nothing is made")
        << QStringList{} << QStringList{choose} << false;
    QTest::newRow("cancelled when asked again, nothing is made")
        << QStringList{kRight} << QStringList{choose, again} << false;
}

void TestPasswordZip::zipWithPassword()
{
    QFETCH(QStringList, passwords);
    QFETCH(QStringList, asks);
    QFETCH(bool, made);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = makeData(dir);
    // Large enough that ditto is seen at work, in several pieces.
    writeTestFile(src + QStringLiteral("/sub/big.bin"), workData(24 << 20));
    QCOMPARE(::symlink("../a.txt", FileName::encode(src + QStringLiteral("/sub/link")).constData()),
             0);
    const QStringList source = tree(src);
    const QStringList before = tree(dir.path());
    const Job::Outcome worstBefore = Job::worstOutcome();

    ::zipWithPassword(src);
    Answering a;
    a.passwords = passwords;
    QVERIFY(a.run());
    QVERIFY(!a.unmasked);
    QCOMPARE(a.asked.size(), asks.size());
    for (int i = 0; i < asks.size(); ++i)
        QVERIFY2(a.asked[i].startsWith(asks[i]), qPrintable(a.asked[i]));
    QVERIFY2(a.leaks.isEmpty(), qPrintable(a.leaks.join('|')));
    // Nothing of the password is left in the program's private folder.
    QVERIFY(QDir(Paths::privateTempDir())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .filter(QStringLiteral("password"))
                .isEmpty());
    const QString archive = dir.filePath(QStringLiteral("Data.zip"));
    if (!made) {
        QCOMPARE(Job::worstOutcome(), qMax(worstBefore, Job::Outcome::Cancelled));
        QCOMPARE(tree(dir.path()), before);
        return;
    }
    QVERIFY(a.sawDitto);
    QCOMPARE(Job::worstOutcome(), worstBefore);

    // Others read it with the password, and only with it.
    const ToolResult right = runTool(QStringLiteral("7z"),
                                     {QStringLiteral("t"), QStringLiteral("-p") + kRight, archive});
    QVERIFY2(right.exitCode == 0, right.out.constData());
    const ToolResult wrong = runTool(QStringLiteral("7z"),
                                     {QStringLiteral("t"), QStringLiteral("-p") + kOther, archive});
    QVERIFY(wrong.exitCode != 0);

    // Tavrel expands it, asking for the password: the source comes back.
    QVERIFY(QDir(src).removeRecursively());
    const FolderItem zip(archive);
    (new Decompression)->Decompress(zip.ShellPath(), zip);
    Answering expanding;
    expanding.passwords = {kOther, kRight};
    QVERIFY(expanding.run());
    QCOMPARE(expanding.asked.size(), 2);
    QCOMPARE(tree(dir.filePath(QStringLiteral("Data/Data"))), source);
}

void TestPasswordZip::cancellingWithdrawsTheQuestion_data()
{
    QTest::addColumn<QStringList>("typed"); // answered before the cancel
    // The cancel comes with the last answer, before the job has heard it.
    QTest::addColumn<bool>("withTheAnswer");
    QTest::newRow("cancelled while the password is asked for, the dialog goes")
        << QStringList{} << false;
    QTest::newRow("cancelled while it is asked for again, the dialog goes")
        << QStringList{kRight} << false;
    QTest::newRow("cancelled as the password is given, it is not asked for again")
        << QStringList{kRight} << true;
}

void TestPasswordZip::cancellingWithdrawsTheQuestion()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, withTheAnswer);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = makeData(dir);
    const QStringList before = tree(dir.path());
    const Job::Outcome worstBefore = Job::worstOutcome();

    ::zipWithPassword(src);
    for (const QString& password : std::as_const(typed)) {
        QTRY_VERIFY_WITH_TIMEOUT(shownPasswordDialog(), 30000);
        PasswordDialog* ask = shownPasswordDialog();
        QTest::keyClicks(ask->field, password);
        QTest::keyClick(ask->field, Qt::Key_Return);
    }
    QPointer<PasswordDialog> asked;
    if (!withTheAnswer) {
        QTRY_VERIFY_WITH_TIMEOUT(shownPasswordDialog(), 30000);
        asked = shownPasswordDialog();
        QVERIFY(asked->text->text().startsWith(typed.isEmpty()
                                                   ? QStringLiteral("Enter a password")
                                                   : QStringLiteral("Enter the password")));
    }
    Job::cancelAll();
    // No other dialog takes its place: the job ends with nothing asked.
    Answering a;
    QVERIFY(a.run());
    QVERIFY2(a.asked.isEmpty(), qPrintable(a.asked.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(!asked, 10000);
    QCOMPARE(Job::worstOutcome(), qMax(worstBefore, Job::Outcome::Cancelled));
    QCOMPARE(tree(dir.path()), before);
}

void TestPasswordZip::unhandablePasswordMakesNothing_data()
{
    QTest::addColumn<QString>("password"); // pasted at both questions
    QTest::addColumn<QString>("reason");   // why the job could not hand it over
    QTest::newRow("a pasted password with a line break in it is refused, not cut there")
        << QStringLiteral("Open\nsesame 7f3k") << QStringLiteral("a password cannot hold");
    QTest::newRow("a pasted password with a NUL in it is refused, not cut there")
        << QStringLiteral("Open") + QChar(0) + QStringLiteral("sesame 7f3k")
        << QStringLiteral("a password cannot hold");
    QTest::newRow("a pasted password longer than a pipe holds is refused")
        << QString(30000, QChar(0x65E5)) << QString::fromLocal8Bit(std::strerror(EMSGSIZE));
}

// The password reaches ditto as one line in a pipe. One that holds a line
// break or a NUL (the field takes whatever is pasted), or that the pipe
// cannot hold, fails the job before anything is made, and says why, rather
// than lock the zip with the part before the break.
void TestPasswordZip::unhandablePasswordMakesNothing()
{
    QFETCH(QString, password);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = makeData(dir);
    const QStringList before = tree(dir.path());

    ::zipWithPassword(src);
    Answering a;
    a.passwords = {password, password};
    a.pasted = true;
    QVERIFY(a.run());
    QVERIFY(a.passwords.isEmpty());
    QCOMPARE(a.told.size(), 1);
    QVERIFY2(
        a.told.first().contains(QStringLiteral("The password could not be handed over: ") + reason),
        qPrintable(a.told.first()));
    QVERIFY2(a.leaks.isEmpty(), qPrintable(a.leaks.join('|')));
    QCOMPARE(Job::worstOutcome(), Job::Outcome::Failed);
    QCOMPARE(tree(dir.path()), before);
    QVERIFY(QDir(Paths::privateTempDir())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .filter(QStringLiteral("password"))
                .isEmpty());
}

QTEST_MAIN(TestPasswordZip)
#include "tst_passwordzip.moc"
