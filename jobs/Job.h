// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "base/TextField.h"
#include "jobs/Commands.h"
#include "jobs/JobTracker.h"
#include "jobs/JobView.h"
#include "jobs/ToolRun.h"
#include "lifecycle/Shell.h"
#include "lifecycle/Thread.h"

#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

// What compression and decompression jobs share: their item and sessions,
// the existence check, the counting and the following of their tool, the
// tick waits, the captions and the alerts. A job is a flow: it tells its
// progress (caption, bar) and its outcome by signals, and shows them, asks
// its questions and tells the desktop through its view (JobView), which it
// owns; it carries on without the view's window should that go. A job owns
// itself: it is disposed of when its body has returned.
class Job : public Thread
{
    Q_OBJECT
public:
    ~Job() override;

    // Number of jobs not yet disposed of.
    static int liveJobs();
    // Cancels every running job as its "Cancel" button does (tool stopped,
    // what it made removed, nothing moved into place); each withdraws the
    // question it waits on. The tracker tells when the last one is gone.
    static void cancelAll();
    static JobTracker* tracker();

    // A job that ran at least this long, from its setting up, tells the
    // desktop when it ends (made, failed; never when cancelled), as the user
    // has likely turned to something else meanwhile.
    static constexpr std::chrono::milliseconds kNotifyAfter{std::chrono::seconds(10)};
    // Lowers the time for the tests alone; nothing a user reaches sets it.
    static void setNotifyAfterForTesting(std::chrono::milliseconds after);
    // The tick a job's pauses are measured in ("Stopping:" shows for two).
    static constexpr std::chrono::milliseconds kTick{std::chrono::seconds(1)};
    static void setTickForTesting(std::chrono::milliseconds tick);
    // Makes the tool runs of the jobs set up from now on (the tests play
    // recorded output through them); none: the real one.
    using ToolRunMaker = std::function<ToolRun*(QObject* parent)>;
    static void setToolRunForTesting(ToolRunMaker make);

    // How a job ended, from best to worst: its result made; made, but
    // without some items (or with a tool's warning); refused because the
    // result exists already; cancelled (its "Cancel", a quit or a signal);
    // refused before any work (an item in "/"); failed.
    enum class Outcome { Made, MadeWithoutSome, RefusedExisting, Cancelled, Refused, Failed };
    Q_ENUM(Outcome)
    // The worst outcome of the jobs of this run that have ended; Made when
    // none has ended otherwise.
    static Outcome worstOutcome();

    // Asks the job to stop, as "Cancel" does; it acts on it at its next step.
    // An alert it waits on counts as acknowledged, a password it waits for
    // as refused.
    void cancel();
    bool cancelRequested() const { return m_cancelRequested; }
    // What shows the job, once it is set up.
    JobView* view() const { return m_view; }

    // The item's shell path as handed over.
    QString comLocation;
    Shell* aShell = nullptr;
    Shell* calShell = nullptr; // counting
    Shell* kShell = nullptr;
    // The item's shell path, then its folder's, ending in "/".
    QString moveTo;
    FolderItem file;
    // End mark of the main loop (the total), and the items done so far;
    // both 0 after a cancel.
    int file1 = 1;
    int file2 = 0;
    // The item's name in shell form.
    QString unixFileName;

signals:
    void captionChanged(const QString& text);
    // `maximum` 0: activity without a measure.
    void barChanged(int maximum, int value);
    void cancelEnabled();
    void cancelRequestedNow();
    // The body has returned; the job is disposed of next.
    void ended(Job::Outcome outcome);
    // The counting tool printed `text`; the total is now `total`.
    void listed(const QString& text, int total);

protected:
    Job();
    // The view (Jobs::makeView; its progress shown, titled with the item's
    // plain name), the tool run, then the sessions in the order calShell,
    // kShell, aShell.
    void setUp(const QString& location, const FolderItem& item);
    // Closes the view.
    void closeJobWindows();
    // moveTo and unixFileName from the item, moveTo cut down to its folder.
    Commands::Names cutFolder();

    // "/" itself, or an item lying directly in it.
    static bool inRootFolder(const FolderItem& item);
    // Starts the existence check of the item's result (its name as the file
    // system spells it) in a session of its own, and returns at once.
    void checkFile(const QString& folder, const QString& plainName, const QString& extension,
                   bool isCompression);
    // Resumes once the existence check has ended; false when the job was
    // cancelled meanwhile.
    QCoro::Task<bool> existenceChecked();
    // Whether the disk holds the job's result (the archive to be made, the
    // folder to expand into) already.
    virtual bool resultOnDisk() const = 0;
    // The result itself: the archive, or the folder expanded into.
    virtual FolderItem madeItem() const = 0;
    // That, or the existence check printed more than its listing's frame.
    bool resultExists() const;
    // Refuses a result that is there already, looking on the disk at once
    // and again once the existence check has ended; `alert` tells the user.
    // True when the job is not to go on, also when it was cancelled meanwhile.
    QCoro::Task<bool> refusedAsExisting(JobView::Alert alert);
    // Tells, through an alert of its own, that the result exists already;
    // the job ends refused.
    QCoro::Task<> tellExisting(JobView::Alert alert);
    // Counting: runs `line` in calShell, works out the total from its lines
    // as they arrive and shows `caption` ("%1" the total) every `period` and
    // once it has ended. Resumes with false when cancelled (the counting
    // tool is stopped).
    QCoro::Task<bool> count(QString line, std::chrono::milliseconds period,
                            std::function<int(int lines)> items, QString caption);
    int total() const { return m_total; }
    bool listingFailed() const { return calShell->lastStatus() != 0; }
    QString listingComplaint() const { return ToolRun::complaintIn(m_listing); }
    // Following: with the tool started, shows `caption` ("%1 of %2": file2
    // of file1) and the bar, recounting the items done from the tool's lines
    // at every collection of its output, until file1 items are done, the
    // tool has ended, or "Cancel" is pressed (and no count runs). A cancel
    // stops the tool and sets file1 and file2 to 0. Resumes with whether it
    // was cancelled.
    QCoro::Task<bool> followTool(QString caption, std::function<int(int lines)> itemsDone);
    // Waits, showing `text`, until the tool has ended; resumes with its exit
    // status.
    QCoro::Task<int> untilToolEnded(QString text);
    // Resumes after n ticks.
    QCoro::Task<> waitTicks(int n);
    // Shows `text` with a bar that runs without a measure for n ticks.
    QCoro::Task<> hold(const QString& text, int ticks);
    // Shows "Stopping:" for two ticks when the job was cancelled.
    QCoro::Task<> stopIfCancelled();
    void setCaption(const QString& text);
    void setBar(int maximum, int value);
    void enableCancel();
    // Tells the user, in a small alert, and waits for "Ok".
    QCoro::Task<> tell(const QString& text);
    // Asks the user for the archive's password; nothing when refused.
    QCoro::Task<std::optional<QString>> askPassword(const QString& archiveName, bool wrong);
    // Asks the user for a password for the archive to be made; nothing when
    // refused.
    QCoro::Task<std::optional<QString>> askNewPassword(const QString& archiveName);
    // "Could not <doing> “name”:" and the reason, e.g. the tool's complaint.
    QCoro::Task<> tellFailure(const QString& doing, const QString& name, const QString& reason);
    // "“name” was <done>, but <but>:" and the tool's first word on it: a
    // result made without some items, or with a warning.
    QCoro::Task<> tellPartly(const QString& done, const QString& name, const QString& but,
                             const QString& reason);
    // Items lying directly in "/" are left alone, and "/" itself (an empty
    // name: only archiving can be asked for it); the user is told so.
    QCoro::Task<> tellRootRefused(const QString& name, const QString& what);

    // A cancel the job acted on: its tool stopped, nothing left in place.
    void noteCancelled() { noteOutcome(Outcome::Cancelled); }

    ToolRun* tool = nullptr;

private:
    // The end hook: a job that ran long enough and made its result tells
    // the desktop what it made, once (a failure told it as it came up).
    bool ranLong() const;
    // Notes how the job ended; the first word stands, as a job that failed
    // or was refused may be cancelled while its alert waits.
    void noteOutcome(Outcome outcome);
    void notifyMade(Outcome outcome);
    void notifyFailed(const QString& summary, const QString& body);

    JobView* m_view = nullptr;
    bool m_viewGone = false;  // nothing shows the job any more
    Shell* m_check = nullptr; // the existence check's session
    TextField m_checkOutput;
    TextField m_listing; // output of the counting tool
    int m_total = 0;
    bool m_cancelRequested = false;
    QElapsedTimer m_started;
    bool m_toolStarted = false;
    bool m_notified = false;
    std::optional<Outcome> m_outcome;
};
