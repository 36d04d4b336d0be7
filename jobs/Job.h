#pragma once

#include "framework/FolderItem.h"
#include "framework/Thread.h"
#include "jobs/JobTracker.h"
#include "jobs/newProgress.h"
#include "jobs/outWindow.h"

#include <QPointer>

// What compression and decompression jobs share: the two windows, the tick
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

protected:
    Job();
    void createWindows(const QString& title);
    // Closes the progress window, then the work-list window, and drops them.
    void closeJobWindows();

    // "/" itself, or an item lying directly in it.
    static bool inRootFolder(const FolderItem& item);
    // Resumes once the existence check typed into the progress window's
    // session has ended; false when the job was cancelled or is gone.
    QCoro::Task<bool> existenceChecked();
    // Timer1 on, fileDone := 0, and resume once fileDone has reached n.
    QCoro::Task<> waitTicks(int n);
    // One pass of a waiting loop: resumes at the next collection of the
    // tool's output (every 250 ms) or when "Cancel" is pressed.
    QCoro::Task<> pass();
    // Shows `text` with a bar that runs without a measure for n ticks.
    QCoro::Task<> hold(const QString& text, int ticks);
    // Waits, showing `text`, until the tool typed into the work list has ended.
    QCoro::Task<> untilToolEnded(const QString& text);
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
    // Items lying directly in "/" are left alone; the user is told so.
    QCoro::Task<> tellRootRefused(const QString& name, const QString& what);
    // The tool's own complaint, as its output field noted it.
    static QString errorLine(const TextField& output);

    QPointer<newProgress> progWin;
    QPointer<outWindow> progOut;
};
