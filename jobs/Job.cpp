// SPDX-License-Identifier: MIT
#include "jobs/Job.h"

#include "base/FileName.h"
#include "jobs/Complaint.h"
#include "jobs/Jobs.h"
#include "lifecycle/Wake.h"

#include <qcoro/qcorotimer.h>

namespace {
int g_live = 0;
std::chrono::milliseconds g_notifyAfter = Job::kNotifyAfter;
std::chrono::milliseconds g_tick = Job::kTick;
Job::ToolRunMaker& toolRunMaker()
{
    static Job::ToolRunMaker make;
    return make;
}
Job::Outcome g_worst = Job::Outcome::Made;
QList<QPointer<Job>>& registry()
{
    static QList<QPointer<Job>> jobs;
    return jobs;
}
} // namespace

Job::Job()
{
    ++g_live;
    registry().removeAll(nullptr);
    registry().append(this);
    connect(this, &Thread::finished, this, [this] {
        // A cancel that came before any tool ran left nothing made; one that
        // came once the tool had done its work was too late to undo it.
        if (!m_outcome && !m_toolStarted && cancelRequested())
            noteCancelled();
        const Outcome outcome = m_outcome.value_or(Outcome::Made);
        g_worst = qMax(g_worst, outcome);
        emit ended(outcome);
    });
    connect(this, &Job::ended, this, &Job::notifyMade);
    connect(this, &Thread::finished, this, &QObject::deleteLater);
}

Job::~Job()
{
    closeJobWindows();
    if (--g_live == 0)
        emit tracker()->lastJobDisposed();
}

int Job::liveJobs()
{
    return g_live;
}

void Job::cancelAll()
{
    // A copy: a job may end, and leave the list, as its question is
    // withdrawn.
    const QList<QPointer<Job>> jobs = registry();
    for (const QPointer<Job>& job : jobs) {
        if (job)
            job->cancel();
    }
}

JobTracker* Job::tracker()
{
    static auto* t = new JobTracker;
    return t;
}

void Job::setNotifyAfterForTesting(std::chrono::milliseconds after)
{
    g_notifyAfter = after;
}

void Job::setTickForTesting(std::chrono::milliseconds tick)
{
    g_tick = tick;
}

void Job::setToolRunForTesting(ToolRunMaker make)
{
    toolRunMaker() = std::move(make);
}

void Job::cancel()
{
    if (!m_cancelRequested) {
        m_cancelRequested = true;
        emit cancelRequestedNow();
    }
    // A job waiting on an alert goes on once it is answered; one waiting for
    // a password hears that the user cancelled. A job cancelled too late to
    // stop its tool may have come to a question since: it is withdrawn too.
    if (m_view)
        m_view->withdrawQuestions();
}

Job::Outcome Job::worstOutcome()
{
    return g_worst;
}

void Job::noteOutcome(Outcome outcome)
{
    if (!m_outcome)
        m_outcome = outcome;
}

bool Job::ranLong() const
{
    return m_started.isValid() && m_started.elapsed() >= g_notifyAfter.count();
}

void Job::notifyMade(Outcome outcome)
{
    // A cancelled job (or one whose window is gone) says nothing; one that
    // failed has said so when its alert came up.
    if (outcome != Outcome::Made || m_notified || !m_toolStarted || !m_view || m_viewGone ||
        !ranLong())
        return;
    m_notified = true;
    const FolderItem made = madeItem();
    m_view->notify(QStringLiteral("\u201C%1\u201D was made").arg(FileName::display(made.Name())),
                   QStringLiteral("In %1").arg(FileName::display(made.Parent().AbsolutePath())),
                   made.AbsolutePath(), JobView::Show::Item);
}

void Job::notifyFailed(const QString& summary, const QString& body)
{
    if (m_notified || cancelRequested() || !m_view || !ranLong())
        return;
    m_notified = true;
    // The item is shown in its folder; when it is gone, the folder it lay in.
    if (file.Exists())
        m_view->notify(summary, body, file.AbsolutePath(), JobView::Show::Item);
    else
        m_view->notify(summary, body, file.Parent().AbsolutePath(), JobView::Show::Folder);
}

void Job::setUp(const QString& location, const FolderItem& item)
{
    comLocation = location;
    file = item;
    m_started.start();
    m_view = Jobs::makeView(this);
    connect(this, &Job::captionChanged, m_view, &JobView::showCaption);
    connect(this, &Job::barChanged, m_view, &JobView::showBar);
    connect(this, &Job::cancelEnabled, m_view, &JobView::enableCancel);
    connect(m_view, &JobView::cancelPressed, this, &Job::cancel);
    // The user cannot close the window; should it go all the same, nothing
    // is left to show the job or to stop it: it stops as on "Cancel".
    connect(m_view, &JobView::gone, this, [this] {
        m_viewGone = true;
        cancel();
    });
    m_view->open(FileName::display(item.Name()));
    tool = toolRunMaker() ? toolRunMaker()(this) : new ToolRun(this);
    connect(this, &Job::listed, m_view, &JobView::showListing);
    connect(tool, &ToolRun::collected, m_view, &JobView::showToolOutput);
    connect(tool, &ToolRun::cleared, m_view, &JobView::clearToolOutput);
    m_check = new Shell(this);
    // The check's output is taken as it arrives rather than by polling.
    connect(m_check, &Shell::outputArrived, this,
            [this] { m_checkOutput.Append(m_check->ReadAll()); });
    calShell = new Shell(this);
    kShell = new Shell(this);
    aShell = new Shell(this);
}

void Job::closeJobWindows()
{
    if (!m_view)
        return;
    m_view->disconnect(this);
    m_view->close();
    m_view = nullptr;
}

Commands::Names Job::cutFolder()
{
    const Commands::Names n = Commands::of(file);
    moveTo = n.path;
    unixFileName = n.name;
    moveTo.chop(unixFileName.size());
    return n;
}

bool Job::inRootFolder(const FolderItem& item)
{
    return item.Parent().isNull() || item.Parent().AbsolutePath() == QLatin1String("/");
}

void Job::checkFile(const QString& folder, const QString& plainName, const QString& extension,
                    bool isCompression)
{
    m_check->type(Commands::existenceCheck(folder, plainName, extension, isCompression));
}

QCoro::Task<bool> Job::existenceChecked()
{
    // It has ended when its session has, or has run both lines it was given
    // (the change of folder and the listing).
    while (!cancelRequested() && m_check->IsRunning() && m_check->endedCount() < 2) {
        const Wake::Owned wake(new Wake(std::chrono::milliseconds(50)));
        connect(m_check, &Shell::ended, wake.data(), &Wake::poke);
        connect(this, &Job::cancelRequestedNow, wake.data(), &Wake::poke);
        co_await wake->wait();
    }
    if (cancelRequested())
        noteCancelled();
    co_return !cancelRequested();
}

bool Job::resultExists() const
{
    return m_checkOutput.LineCount() > 5 || resultOnDisk();
}

QCoro::Task<bool> Job::refusedAsExisting(JobView::Alert alert)
{
    if (resultOnDisk()) {
        co_await tellExisting(alert);
        co_return true;
    }
    // The existence check's answer is complete before anything is decided.
    const bool checked = co_await existenceChecked();
    if (!checked)
        co_return true;
    if (resultExists()) {
        co_await tellExisting(alert);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> Job::tellExisting(JobView::Alert alert)
{
    // (g++ 12 miscompiles a conditional expression inside a co_await.)
    QString text = JobView::kArchiveExists;
    if (alert == JobView::Alert::FolderExists)
        text = JobView::kFolderExists;
    noteOutcome(Outcome::RefusedExisting);
    notifyFailed(text, QString());
    if (m_view)
        co_await m_view->tell(alert, text);
}

QCoro::Task<bool> Job::count(QString line, std::chrono::milliseconds period,
                             std::function<int(int lines)> items, QString caption)
{
    Complaint::noteIn(m_listing);
    calShell->run(line);
    const auto take = [this, &items] {
        const QString text = calShell->ReadAll();
        m_listing.Append(text);
        m_total = items(m_listing.LineCount());
        emit listed(text, m_total);
    };
    // The listing is taken as it arrives, a pipe's worth at most, so that a
    // fast listing of long names never piles up between two captions.
    struct Taking
    {
        QMetaObject::Connection connection;
        ~Taking() { QObject::disconnect(connection); }
    } const taking{connect(calShell, &Shell::outputArrived, this, take)};
    const auto show = [this, &take, &caption] {
        take();
        setCaption(caption.arg(m_total));
    };
    while (calShell->PID() != 0 && !cancelRequested()) {
        co_await Wake::sleepUnless(period, calShell, &Shell::ended);
        show();
    }
    if (cancelRequested()) {
        calShell->Stop();
        noteCancelled();
        co_return false;
    }
    show();
    co_return true;
}

QCoro::Task<bool> Job::followTool(QString caption, std::function<int(int lines)> itemsDone)
{
    m_toolStarted = true;
    tool->startCollecting();
    for (;;) {
        // Counted from what is collected so far: a tool started earlier
        // may have made progress already.
        tool->setItemsDone(qMin(itemsDone(tool->lines()), file1));
        setBar(file1, tool->itemsDone());
        file2 = tool->itemsDone();
        if (file2 < file1)
            setCaption(caption.arg(file2).arg(file1));
        if (cancelRequested() && !calShell->IsRunning()) {
            file1 = file2 = 0;
            // The tool is stopped before anything it made is removed, so
            // that it cannot go on writing there.
            tool->stop();
            noteCancelled();
            co_return true;
        }
        if (tool->ended() || (file1 > 0 && file2 >= file1))
            co_return false;
        co_await tool->nextCollection();
    }
}

QCoro::Task<int> Job::untilToolEnded(QString text)
{
    setCaption(text);
    setBar(0, 0);
    while (!tool->ended())
        co_await tool->nextCollection();
    tool->collectRest();
    co_return tool->status();
}

QCoro::Task<> Job::waitTicks(int n)
{
    co_await QCoro::sleepFor(g_tick * n);
}

QCoro::Task<> Job::hold(const QString& text, int ticks)
{
    setCaption(text);
    setBar(0, 0);
    co_await waitTicks(ticks);
}

QCoro::Task<> Job::stopIfCancelled()
{
    if (cancelRequested())
        co_await hold(QStringLiteral("Stopping:"), 2);
}

void Job::setCaption(const QString& text)
{
    emit captionChanged(text);
}

void Job::setBar(int maximum, int value)
{
    emit barChanged(maximum, value);
}

void Job::enableCancel()
{
    emit cancelEnabled();
}

QCoro::Task<> Job::tell(const QString& text)
{
    if (m_view)
        co_await m_view->tell(JobView::Alert::Message, text);
}

QCoro::Task<std::optional<QString>> Job::askPassword(const QString& archiveName, bool wrong)
{
    if (!m_view)
        co_return std::nullopt;
    co_return co_await m_view->askPassword(archiveName, wrong);
}

QCoro::Task<std::optional<QString>> Job::askNewPassword(const QString& archiveName)
{
    if (!m_view)
        co_return std::nullopt;
    co_return co_await m_view->askNewPassword(archiveName);
}

QCoro::Task<> Job::tellFailure(const QString& doing, const QString& name, const QString& reason)
{
    noteOutcome(Outcome::Failed);
    // The desktop hears of it as the alert comes up: an alert waiting for
    // "Ok" is what a user away from the window would miss.
    notifyFailed(QStringLiteral("Could not %1 \u201C%2\u201D").arg(doing, FileName::display(name)),
                 reason);
    co_await tell(Complaint::wrappable(QStringLiteral("Could not %1 \u201C%2\u201D:\n%3")
                                           .arg(doing, FileName::display(name), reason)));
}

QCoro::Task<> Job::tellPartly(const QString& done, const QString& name, const QString& but,
                              const QString& reason)
{
    noteOutcome(Outcome::MadeWithoutSome);
    if (!m_notified && m_view && ranLong()) {
        // Made, though not whole: shown as the result it is.
        m_notified = true;
        m_view->notify(
            QStringLiteral("\u201C%1\u201D was %2, but %3").arg(FileName::display(name), done, but),
            reason, madeItem().AbsolutePath(), JobView::Show::Item);
    }
    co_await tell(Complaint::wrappable(QStringLiteral("\u201C%1\u201D was %2, but %3:\n%4")
                                           .arg(FileName::display(name), done, but, reason)));
}

QCoro::Task<> Job::tellRootRefused(const QString& name, const QString& what)
{
    noteOutcome(Outcome::Refused);
    // (g++ 12 miscompiles a conditional expression inside a co_await.)
    QString text = QStringLiteral("\u201C/\u201D is the root folder. Tavrel does not archive it.");
    if (!name.isEmpty())
        text = QStringLiteral("\u201C%1\u201D lies directly in the root folder \u201C/\u201D. "
                              "Tavrel does not %2 there.")
                   .arg(FileName::display(name), what);
    co_await tell(text);
}
