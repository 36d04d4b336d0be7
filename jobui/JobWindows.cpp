// SPDX-License-Identifier: MIT
#include "jobui/JobWindows.h"

#include "gui/DesktopNotification.h"
#include "jobs/Job.h"
#include "jobui/Alert.h"
#include "jobui/PasswordDialog.h"
#include "jobui/newProgress.h"
#include "jobui/outWindow.h"

#include <QAbstractButton>
#include <QMessageBox>

JobWindows::JobWindows(QObject* job) : JobView(job) {}

JobWindows::~JobWindows()
{
    close();
    for (const QPointer<QDialog>& question : std::as_const(m_questions))
        delete question.data();
}

JobView* JobWindows::make(QObject* job)
{
    return new JobWindows(job);
}

JobWindows* JobWindows::of(const Job* job)
{
    return job ? qobject_cast<JobWindows*>(job->view()) : nullptr;
}

newProgress* JobWindows::progressWindow() const
{
    return m_progress;
}

outWindow* JobWindows::workList() const
{
    return m_out;
}

void JobWindows::open(const QString& title)
{
    m_progress = new newProgress;
    m_progress->setWindowTitle(title);
    connect(m_progress, &newProgress::cancelPressed, this, &JobView::cancelPressed);
    connect(m_progress, &QObject::destroyed, this, &JobView::gone);
    m_progress->show();
    m_out = new outWindow;
}

void JobWindows::showCaption(const QString& text)
{
    if (m_progress)
        m_progress->showCaption(text);
}

void JobWindows::showBar(int maximum, int value)
{
    if (m_progress)
        m_progress->showBar(maximum, value);
}

void JobWindows::enableCancel()
{
    if (m_progress)
        m_progress->enableCancel();
}

void JobWindows::showListing(const QString& text, int total)
{
    if (m_out)
        m_out->showListing(text, total);
}

void JobWindows::showToolOutput(const QString& text, int itemsDone)
{
    if (m_out)
        m_out->showToolOutput(text, itemsDone);
}

void JobWindows::clearToolOutput()
{
    if (m_out)
        m_out->clearToolOutput();
}

QCoro::Task<> JobWindows::tell(Alert kind, QString text)
{
    if (kind == Alert::Message) {
        auto* box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
        box->setObjectName(QStringLiteral("jobAlert"));
        // Names and the tools' words are shown as the text they are: a name
        // that looks like markup must not turn into bold words or a link.
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Ok)->setText(QStringLiteral("Ok"));
        box->open();
        co_await answerTo(box);
        co_return;
    }
    ::Alert* shown = kind == Alert::ArchiveExists ? Window1::make() : Window2::make();
    shown->present();
    co_await answerTo(shown);
}

QCoro::Task<std::optional<QString>> JobWindows::askPassword(QString archiveName, bool wrong)
{
    return passwordFrom(new PasswordDialog(archiveName, wrong));
}

QCoro::Task<std::optional<QString>> JobWindows::askNewPassword(QString archiveName)
{
    // Each dialog is one of the job's questions on its own, so that a cancel
    // withdraws whichever of them is shown.
    return PasswordDialog::askNew([this, archiveName](PasswordDialog::Question question) {
        return passwordFrom(new PasswordDialog(archiveName, question));
    });
}

QCoro::Task<std::optional<QString>> JobWindows::passwordFrom(PasswordDialog* dialog)
{
    // A cancelled job is asked for no password any more, also where the
    // cancel came as the answer before it was given (asked again, it would
    // be asked after the cancel).
    if (m_withdrawn) {
        delete dialog;
        co_return std::nullopt;
    }
    QPointer<PasswordDialog> shown(dialog);
    shown->present();
    const int result = co_await answerTo(shown.data());
    std::optional<QString> password;
    if (shown)
        password = shown->takeAnswer(result);
    co_return password;
}

QCoro::Task<int> JobWindows::answerTo(QDialog* dialog)
{
    QPointer<QDialog> shown(dialog);
    m_questions.append(shown);
    const int result = co_await answered(dialog);
    m_questions.removeAll(shown);
    // Removed only once the wait is over: the end of the wait is delivered
    // after the signal.
    if (shown)
        shown->deleteLater();
    co_return result;
}

void JobWindows::withdrawQuestions()
{
    // An alert is answered as by "Ok"; a password dialog as by "Cancel".
    m_withdrawn = true;
    const QList<QPointer<QDialog>> questions = m_questions;
    for (const QPointer<QDialog>& question : questions) {
        if (!question)
            continue;
        if (auto* box = qobject_cast<QMessageBox*>(question.data()))
            box->done(QMessageBox::Ok);
        else if (qobject_cast<PasswordDialog*>(question.data()))
            question->reject();
        else
            question->accept();
    }
}

void JobWindows::notify(const QString& summary, const QString& body, const QString& path, Show show)
{
    DesktopNotification::send(summary, body, path,
                              show == Show::Folder ? DesktopNotification::Show::Folder
                                                   : DesktopNotification::Show::Item);
}

void JobWindows::close()
{
    if (m_progress) {
        m_progress->disconnect(this);
        m_progress->allowClose();
        m_progress->close();
        m_progress->deleteLater();
    }
    m_progress = nullptr;
    if (m_out) {
        m_out->close();
        m_out->deleteLater();
    }
    m_out = nullptr;
}
