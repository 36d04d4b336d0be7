// SPDX-License-Identifier: MIT
// The jobs without a single widget: a QCoreApplication (a widget could not
// even be made), the real tools on real folders, and a view of the test's
// own that notes what a job shows and answers its questions.
#include "base/FolderItem.h"
#include "common/Tree.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/Job.h"
#include "jobs/JobView.h"
#include "jobs/Jobs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorosignal.h>

namespace {

// What the view of the job saw, kept beyond the job (the view goes with it).
struct Seen
{
    QString title;
    QStringList captions;
    int total = -1;    // the count, as the job handed it over
    int toolLines = 0; // lines of the tool's output handed over
    bool cancellable = false;
    QStringList alerts;     // "kind: text"
    QList<bool> asked;      // a password asked for: whether the last was wrong
    QStringList askedNew;   // a password asked for an archive to be made: its name
    bool withdrawn = false; // a question was withdrawn
    QStringList notices;    // summaries told to the desktop
    bool closed = false;
};

// How the view answers a password question: with the next of `passwords`,
// by refusing once none is left, or (`wait`) not at all until the question
// is withdrawn.
struct Answers
{
    QStringList passwords;
    bool wait = false;
};

class Recorder final : public JobView
{
    Q_OBJECT
public:
    Recorder(QObject* job, Seen& seen, Answers& answers)
        : JobView(job), m_seen(seen), m_answers(answers)
    {
    }

    void open(const QString& title) override { m_seen.title = title; }
    void showCaption(const QString& text) override
    {
        if (m_seen.captions.isEmpty() || m_seen.captions.last() != text)
            m_seen.captions << text;
    }
    void showBar(int, int) override {}
    void enableCancel() override { m_seen.cancellable = true; }
    void showListing(const QString&, int total) override { m_seen.total = total; }
    void showToolOutput(const QString& text, int) override
    {
        m_seen.toolLines += static_cast<int>(text.count(QLatin1Char('\n')));
    }
    void clearToolOutput() override { m_seen.toolLines = 0; }
    QCoro::Task<> tell(Alert kind, QString text) override
    {
        m_seen.alerts << QStringLiteral("%1: %2").arg(static_cast<int>(kind)).arg(text);
        co_return;
    }
    QCoro::Task<std::optional<QString>> askPassword(QString, bool wrong) override
    {
        m_seen.asked << wrong;
        if (m_answers.wait) {
            co_await qCoro(this, &Recorder::questionWithdrawn);
            co_return std::nullopt;
        }
        if (m_answers.passwords.isEmpty())
            co_return std::nullopt;
        co_return m_answers.passwords.takeFirst();
    }
    QCoro::Task<std::optional<QString>> askNewPassword(QString archiveName) override
    {
        m_seen.askedNew << archiveName;
        if (m_answers.passwords.isEmpty())
            co_return std::nullopt;
        co_return m_answers.passwords.takeFirst();
    }
    void withdrawQuestions() override
    {
        m_seen.withdrawn = true;
        emit questionWithdrawn();
    }
    void notify(const QString& summary, const QString&, const QString&, Show) override
    {
        m_seen.notices << summary;
    }
    void close() override { m_seen.closed = true; }

signals:
    void questionWithdrawn();

private:
    Seen& m_seen;
    Answers& m_answers;
};

QString alertOf(JobView::Alert kind, const QString& text)
{
    return QStringLiteral("%1: %2").arg(static_cast<int>(kind)).arg(text);
}

// Runs `job` (set up by `start`) to its end and its disposal; its outcome.
std::optional<Job::Outcome> runToEnd(Job* job, const std::function<void()>& start,
                                     const std::function<void()>& whileRunning = {})
{
    std::optional<Job::Outcome> outcome;
    QObject::connect(job, &Job::ended, [&outcome](Job::Outcome o) { outcome = o; });
    start();
    if (whileRunning)
        whileRunning();
    QDeadlineTimer deadline(60000);
    while ((!outcome || Job::liveJobs() > 0) && !deadline.hasExpired())
        QTest::qWait(20);
    return outcome;
}

// Expands `archive` with bsdtar into `into`, for comparison.
bool expandedByOthers(const QString& archive, const QString& into)
{
    QDir().mkpath(into);
    return QProcess::execute(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"),
                                                        archive, QStringLiteral("-C"), into}) == 0;
}

} // namespace

class TestHeadlessJob : public QObject
{
    Q_OBJECT

    Seen m_seen;
    Answers m_answers;

private slots:
    void initTestCase()
    {
        Job::setTickForTesting(std::chrono::milliseconds(20));
        Job::setNotifyAfterForTesting(std::chrono::milliseconds(0));
        Jobs::setViews([this](QObject* job) { return new Recorder(job, m_seen, m_answers); });
    }
    void cleanupTestCase()
    {
        Jobs::setViews({});
        Job::setTickForTesting(Job::kTick);
        Job::setNotifyAfterForTesting(Job::kNotifyAfter);
    }
    void init()
    {
        m_seen = Seen();
        m_answers = Answers();
    }

    // A folder is archived whole, its progress and its end told to the view
    // alone.
    void aCompressionCompletesWithoutWindows()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("photos/a.jpg")), "a");
        writeTestFile(dir.filePath(QStringLiteral("photos/trip/b.jpg")), workData(1 << 16));
        const FolderItem item(dir.filePath(QStringLiteral("photos")));
        auto* job = new Compression;
        const std::optional<Job::Outcome> outcome =
            runToEnd(job, [&] { job->Compress(item.ShellPath(), item, Formats::zip()); });
        QVERIFY(outcome);
        QCOMPARE(*outcome, Job::Outcome::Made);
        QCOMPARE(m_seen.title, QStringLiteral("photos"));
        QVERIFY(m_seen.cancellable);
        // The folder, the subfolder and the two files.
        QCOMPARE(m_seen.total, 4);
        QVERIFY2(m_seen.captions.contains(QStringLiteral("Preparing to archive: 4 items")),
                 qPrintable(m_seen.captions.join('|')));
        QCOMPARE(m_seen.captions.last(), QStringLiteral("Finalizing archive:"));
        QVERIFY(m_seen.toolLines >= m_seen.total);
        QVERIFY2(m_seen.alerts.isEmpty(), qPrintable(m_seen.alerts.join('|')));
        QCOMPARE(m_seen.notices, QStringList{QStringLiteral("\u201Cphotos.zip\u201D was made")});
        QVERIFY(m_seen.closed);
        const QString back = dir.filePath(QStringLiteral("back"));
        QVERIFY(expandedByOthers(dir.filePath(QStringLiteral("photos.zip")), back));
        QCOMPARE(tree(back + QStringLiteral("/photos")), tree(item.AbsolutePath()));
    }

    // The alert that the archive is there already is the view's to show;
    // once acknowledged, the job ends refused and the archive is untouched.
    void anExistingArchiveIsToldThroughTheView()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("photos/a.jpg")), "a");
        writeTestFile(dir.filePath(QStringLiteral("photos.zip")), "someone else's");
        const FolderItem item(dir.filePath(QStringLiteral("photos")));
        auto* job = new Compression;
        const std::optional<Job::Outcome> outcome =
            runToEnd(job, [&] { job->Compress(item.ShellPath(), item, Formats::zip()); });
        QVERIFY(outcome);
        QCOMPARE(*outcome, Job::Outcome::RefusedExisting);
        QCOMPARE(m_seen.alerts,
                 QStringList{alertOf(JobView::Alert::ArchiveExists, JobView::kArchiveExists)});
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("photos.zip"))),
                 QByteArray("someone else's"));
    }

    // The password of a zip to be made is asked of the view; the zip is
    // made encrypted with it, and opens with it alone.
    void aPasswordZipIsMadeWithThePasswordOfTheView()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("secret/a.txt")), "hidden");
        writeTestFile(dir.filePath(QStringLiteral("secret/deep/b.bin")), workData(1 << 16));
        const QString password = QStringLiteral("Sesame-7f3k");
        m_answers.passwords = {password};
        const FolderItem item(dir.filePath(QStringLiteral("secret")));
        auto* job = new Compression;
        const std::optional<Job::Outcome> outcome =
            runToEnd(job, [&] { job->Compress(item.ShellPath(), item, Formats::zip(), true); });
        QVERIFY(outcome);
        QCOMPARE(*outcome, Job::Outcome::Made);
        QCOMPARE(m_seen.askedNew, QStringList{QStringLiteral("secret.zip")});
        QVERIFY(m_seen.asked.isEmpty());
        QVERIFY2(m_seen.alerts.isEmpty(), qPrintable(m_seen.alerts.join('|')));
        const QString archive = dir.filePath(QStringLiteral("secret.zip"));
        const auto tested = [&archive](const QString& tried) {
            QProcess sevenZip;
            sevenZip.setStandardInputFile(QProcess::nullDevice());
            sevenZip.start(QStringLiteral("7z"),
                           {QStringLiteral("t"), QStringLiteral("-p") + tried, archive});
            return sevenZip.waitForFinished(60000) && sevenZip.exitStatus() == QProcess::NormalExit
                       ? sevenZip.exitCode()
                       : -1;
        };
        QCOMPARE(tested(password), 0);
        QVERIFY(tested(QStringLiteral("Sesame-7f3j")) != 0);
    }

    // An encrypted zip's password is asked of the view, again after a wrong
    // one; a refusal, or a cancel of every job while the question waits,
    // ends the job cancelled and leaves nothing.
    void aPasswordIsAskedOfTheView_data()
    {
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<bool>("cancelAll");
        QTest::addColumn<QList<bool>>("asked"); // whether each question says "wrong"
        QTest::addColumn<Job::Outcome>("outcome");
        const QString right = QStringLiteral("Sesame-7f3k");
        QTest::newRow("the right password expands the archive")
            << QStringList{right} << false << QList<bool>{false} << Job::Outcome::Made;
        QTest::newRow("a wrong password is asked again, then the right one expands it")
            << QStringList{QStringLiteral("nope-4q"), right} << false << QList<bool>{false, true}
            << Job::Outcome::Made;
        QTest::newRow("a refused question cancels the job")
            << QStringList{} << false << QList<bool>{false} << Job::Outcome::Cancelled;
        QTest::newRow("cancelling every job withdraws the question")
            << QStringList{} << true << QList<bool>{false} << Job::Outcome::Cancelled;
    }
    void aPasswordIsAskedOfTheView()
    {
        QFETCH(QStringList, passwords);
        QFETCH(bool, cancelAll);
        QFETCH(QList<bool>, asked);
        QFETCH(Job::Outcome, outcome);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("src/secret/a.txt")), "hidden");
        const QString archive = dir.filePath(QStringLiteral("secret.zip"));
        QProcess zipping;
        zipping.setWorkingDirectory(dir.filePath(QStringLiteral("src")));
        zipping.start(QStringLiteral("zip"),
                      {QStringLiteral("-qr"), QStringLiteral("-P"), QStringLiteral("Sesame-7f3k"),
                       archive, QStringLiteral("secret")});
        QVERIFY(zipping.waitForFinished(60000));
        QCOMPARE(zipping.exitCode(), 0);
        const QStringList before = tree(dir.path());

        m_answers.passwords = passwords;
        m_answers.wait = cancelAll;
        const FolderItem item(archive);
        auto* job = new Decompression;
        const std::optional<Job::Outcome> ended = runToEnd(
            job, [&] { job->Decompress(item.ShellPath(), item); },
            [&] {
                if (!cancelAll)
                    return;
                QTRY_VERIFY_WITH_TIMEOUT(!m_seen.asked.isEmpty(), 30000);
                Job::cancelAll();
            });
        QVERIFY(ended);
        QCOMPARE(*ended, outcome);
        QCOMPARE(m_seen.asked, asked);
        QCOMPARE(m_seen.withdrawn, cancelAll);
        QVERIFY2(m_seen.alerts.isEmpty(), qPrintable(m_seen.alerts.join('|')));
        if (outcome == Job::Outcome::Made) {
            QCOMPARE(tree(dir.filePath(QStringLiteral("secret/secret"))),
                     tree(dir.filePath(QStringLiteral("src/secret"))));
            QCOMPARE(contentOf(dir.filePath(QStringLiteral("secret/secret/a.txt"))),
                     QByteArray("hidden"));
        } else {
            QVERIFY2(m_seen.captions.contains(QStringLiteral("Stopping:")),
                     qPrintable(m_seen.captions.join('|')));
            QTRY_COMPARE_WITH_TIMEOUT(tree(dir.path()), before, 20000);
        }
    }
};

QTEST_GUILESS_MAIN(TestHeadlessJob)
#include "tst_headlessjob.moc"
