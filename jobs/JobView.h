// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What shows one job to the user and answers its questions: the job tells
// it its progress and its tool's output, and awaits through it the alerts
// it raises and the password it asks for. The job knows nothing of how it
// is shown; the program gives it windows (jobui/), a test may give it a
// stand-in. A view belongs to its job and goes with it.
class JobView : public QObject
{
    Q_OBJECT
public:
    // Makes the view of a job (its parent) as the job is set up.
    using Maker = std::function<JobView*(QObject* job)>;

    // The alerts a job raises: that the archive to be made is there already,
    // that the folder to expand into is, or any other word (`text`).
    enum class Alert { ArchiveExists, FolderExists, Message };
    // Their words, which the desktop is also told.
    static inline const QString kArchiveExists =
        QStringLiteral("Compressed file or folder already exists !!");
    static inline const QString kFolderExists = QStringLiteral(" File or folder already exists !!");

    // What a desktop notice offers to show: the item in its folder, or a
    // folder itself.
    enum class Show { Item, Folder };

    using QObject::QObject;

    // Shows the job's progress under `title` (the item's name, as shown).
    virtual void open(const QString& title) = 0;
    virtual void showCaption(const QString& text) = 0;
    // `maximum` 0: activity without a measure.
    virtual void showBar(int maximum, int value) = 0;
    // From now on the user may cancel the job (cancelPressed).
    virtual void enableCancel() = 0;

    // The counting tool printed `text`; the total is now `total`.
    virtual void showListing(const QString& text, int total) = 0;
    // The archiving or expanding tool printed `text`; `itemsDone` as the
    // job counts them.
    virtual void showToolOutput(const QString& text, int itemsDone) = 0;
    // The tool's output was forgotten (it runs again).
    virtual void clearToolOutput() = 0;

    // Tells the user `text` and resumes once it was acknowledged (or
    // withdrawn).
    virtual QCoro::Task<> tell(Alert kind, QString text) = 0;
    // Asks for the password of `archiveName` (`wrong`: the one given before
    // did not open it); resumes with it, or nothing when the user cancelled
    // or the question was withdrawn.
    virtual QCoro::Task<std::optional<QString>> askPassword(QString archiveName, bool wrong) = 0;
    // Asks for a password for the archive `archiveName` about to be made,
    // as the user chooses it; resumes with it, or nothing when the user
    // cancelled or the question was withdrawn.
    virtual QCoro::Task<std::optional<QString>> askNewPassword(QString archiveName) = 0;
    // The job was cancelled: the alert it waits on counts as acknowledged,
    // the password it waits for (to open or to make) as refused.
    virtual void withdrawQuestions() = 0;

    // Tells the desktop that the job ended (made, failed), with a way to
    // show `path` (empty: none).
    virtual void notify(const QString& summary, const QString& body, const QString& path,
                        Show show) = 0;

    // The job is over: nothing is shown of it any more.
    virtual void close() = 0;

signals:
    // The user asked the job to stop.
    void cancelPressed();
    // Nothing shows the job, or can stop it, any more (its window went).
    void gone();
};
