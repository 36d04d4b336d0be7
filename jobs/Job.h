// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/Commands.h"
#include "jobs/JobTracker.h"
#include "jobs/newProgress.h"
#include "jobs/outWindow.h"
#include "lifecycle/Shell.h"
#include "lifecycle/Thread.h"

#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class Alert;

// What compression and decompression jobs share: their item and sessions,
// the two windows, the counting and the following of their tools, the tick
// waits, the captions and the alerts. A job owns itself: it is disposed of
// when its body has returned.
class Job : public Thread
{
    Q_OBJECT
public:
    ~Job() override;

    // Number of jobs not yet disposed of.
    static int liveJobs();
    // Cancels every running job as its "Cancel" button does (tool stopped,
    // what it made removed, nothing moved into place) and answers the alerts
    // jobs wait on; the tracker tells when the last one is gone.
    static void cancelAll();
    static JobTracker* tracker();

    // A job that ran at least this long, from its setting up, tells the
    // desktop when it ends (made, failed; never when cancelled), as the user
    // has likely turned to something else meanwhile.
    static constexpr std::chrono::milliseconds kNotifyAfter{std::chrono::seconds(10)};
    // Lowers the time for the tests alone; nothing a user reaches sets it.
    static void setNotifyAfterForTesting(std::chrono::milliseconds after);

    // How a job ended, from best to worst: its result made; made, but
    // without some items (or with a tool's warning); refused because the
    // result exists already; cancelled (its "Cancel", a quit or a signal);
    // refused before any work (an item in "/"); failed.
    enum class Outcome { Made, MadeWithoutSome, RefusedExisting, Cancelled, Refused, Failed };
    // The worst outcome of the jobs of this run that have ended; Made when
    // none has ended otherwise.
    static Outcome worstOutcome();

    // The item's shell path as handed over.
    QString comLocation;
    Shell* aShell = nullptr;
    Shell* calShell = nullptr; // counting
    Shell* kShell = nullptr;
    Shell* mShell = nullptr;
    // The item's shell path, then its folder's, ending in "/".
    QString moveTo;
    FolderItem file;
    // End mark of the main loop (the total), and the items done so far;
    // both 0 after a cancel.
    int file1 = 1;
    int file2 = 0;
    // The item's name in shell form.
    QString unixFileName;

protected:
    Job();
    // The progress window (shown, titled with the item's plain name) and the
    // hidden work-list window, then the four sessions in the order mShell,
    // calShell, kShell, aShell.
    void setUp(const QString& location, const FolderItem& item);
    // Closes the progress window, then the work-list window, and drops them
    // and the sessions.
    void closeJobWindows();
    // moveTo and unixFileName from the item, moveTo cut down to its folder.
    Commands::Names cutFolder();

    // "/" itself, or an item lying directly in it.
    static bool inRootFolder(const FolderItem& item);
    bool cancelRequested() const { return progWin && progWin->cancelRequested(); }
    // Resumes once the existence check typed into the progress window's
    // session has ended; false when the job was cancelled or is gone.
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
    QCoro::Task<bool> refusedAsExisting(Alert* alert);
    // Tells, through `alert`, that the result exists already; the job ends
    // refused.
    QCoro::Task<> tellExisting(Alert* alert);
    // Counting: runs `line` in calShell and, every `period` and once it has
    // ended, works out the total from its lines and shows `caption` ("%1"
    // the total). Resumes with false when cancelled (the counting tool is
    // stopped) or gone.
    QCoro::Task<bool> count(QString line, std::chrono::milliseconds period,
                            std::function<int(int lines)> items, QString caption);
    // Following: with the tool typed into the work list, shows `caption`
    // ("%1 of %2": file2 of file1) and the bar, recounting the items done
    // from the tool's lines at every collection of its output, until file1
    // items are done, the tool has ended, or "Cancel" is pressed (and no
    // count runs). A cancel stops the tool and sets file1 and file2 to 0.
    // Resumes with whether it was cancelled.
    QCoro::Task<bool> followTool(QString caption, std::function<int(int lines)> itemsDone);
    // Waits, showing `text`, until the tool typed into the work list has
    // ended; resumes with its exit status.
    QCoro::Task<int> untilToolEnded(QString text);
    // Timer1 on, fileDone := 0, and resume once fileDone has reached n.
    QCoro::Task<> waitTicks(int n);
    // Shows `text` with a bar that runs without a measure for n ticks.
    QCoro::Task<> hold(const QString& text, int ticks);
    void setCaption(const QString& text);
    void setBar(int maximum, int value);
    // Tells the user, in a small alert, and waits for "Ok".
    QCoro::Task<> tell(const QString& text);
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

    QPointer<newProgress> progWin;
    QPointer<outWindow> progOut;

private:
    // The end hook: a job that ran long enough and made its result tells
    // the desktop what it made, once (a failure told it as it came up).
    bool ranLong() const;
    // Notes how the job ended; the first word stands, as a job that failed
    // or was refused may be cancelled while its alert waits.
    void noteOutcome(Outcome outcome);
    void notifyMade();
    void notifyFailed(const QString& summary, const QString& body);
    QElapsedTimer m_started;
    bool m_toolStarted = false;
    bool m_notified = false;
    std::optional<Outcome> m_outcome;
};
