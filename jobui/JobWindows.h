// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/JobView.h"

#include <QList>
#include <QPointer>

class Job;
class PasswordDialog;
class QDialog;
class newProgress;
class outWindow;

// A job as the program shows it: its progress window, its hidden work list,
// its alerts and its password dialog, each its own window; the desktop
// notification for its end. What the windows say is the job's; they only
// show it, and pass "Cancel" on.
class JobWindows final : public JobView
{
    Q_OBJECT
public:
    explicit JobWindows(QObject* job);
    ~JobWindows() override;

    // The maker the program gives the jobs (Jobs::setViews).
    static JobView* make(QObject* job);
    // The windows of `job`, when it is shown by them.
    static JobWindows* of(const Job* job);

    // The progress window and the work list, while they are there.
    newProgress* progressWindow() const;
    outWindow* workList() const;

    void open(const QString& title) override;
    void showCaption(const QString& text) override;
    void showBar(int maximum, int value) override;
    void enableCancel() override;
    void showListing(const QString& text, int total) override;
    void showToolOutput(const QString& text, int itemsDone) override;
    void clearToolOutput() override;
    QCoro::Task<> tell(Alert kind, QString text) override;
    QCoro::Task<std::optional<QString>> askPassword(QString archiveName, bool wrong) override;
    QCoro::Task<std::optional<QString>> askNewPassword(QString archiveName) override;
    void withdrawQuestions() override;
    void notify(const QString& summary, const QString& body, const QString& path,
                Show show) override;
    void close() override;

private:
    // Shows `dialog`, one of the job's own questions, and resumes with the
    // password typed, or nothing when it was refused or withdrawn.
    QCoro::Task<std::optional<QString>> passwordFrom(PasswordDialog* dialog);
    // Waits for the answer to `dialog`, one of the job's own questions;
    // resumes with its result.
    QCoro::Task<int> answerTo(QDialog* dialog);

    QPointer<newProgress> m_progress;
    QPointer<outWindow> m_out;
    QList<QPointer<QDialog>> m_questions; // the job's own, while they wait
    bool m_withdrawn = false;             // the job was cancelled
};
