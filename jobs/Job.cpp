#include "jobs/Job.h"

#include "framework/FileName.h"
#include "jobs/Complaint.h"

#include "jobs/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

#include <qcoro/qcorosignal.h>

namespace {
int g_live = 0;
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
    connect(this, &Thread::finished, this, &QObject::deleteLater);
}

Job::~Job()
{
    if (--g_live == 0)
        emit tracker()->lastJobDisposed();
}

int Job::liveJobs()
{
    return g_live;
}

void Job::cancelAll()
{
    for (const QPointer<Job>& job : std::as_const(registry())) {
        if (job && job->progWin)
            job->progWin->stop = true;
    }
    // A job waiting on an alert goes on once it is answered.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "jobAlert")
            box->done(QMessageBox::Ok);
        else if (auto* alert = qobject_cast<Alert*>(w))
            alert->accept();
    }
}

JobTracker* Job::tracker()
{
    static auto* t = new JobTracker;
    return t;
}

void Job::createWindows(const QString& title)
{
    progWin = new newProgress;
    progWin->setWindowTitle(FileName::display(title));
    progWin->show();
    progOut = new outWindow; // never shown
}

void Job::closeJobWindows()
{
    if (progWin) {
        progWin->allowClose();
        progWin->close();
        progWin->deleteLater();
    }
    if (progOut) {
        progOut->close();
        progOut->deleteLater();
    }
    progWin = nullptr;
    progOut = nullptr;
}

bool Job::inRootFolder(const FolderItem& item)
{
    return item.Parent().isNull() || item.Parent().AbsolutePath() == QLatin1String("/");
}

QCoro::Task<bool> Job::existenceChecked()
{
    QPointer<Job> self(this);
    // The check typed two lines: the change of folder and the listing.
    while (self && progWin && !progWin->stop && progWin->kShell->IsRunning() &&
           progWin->kShell->endedCount() < 2)
        co_await Sleep(std::chrono::milliseconds(50));
    co_return self && progWin && !progWin->stop;
}

QCoro::Task<> Job::waitTicks(int n)
{
    QPointer<outWindow> out = progOut;
    out->fileDone = 0;
    out->Timer1.start();
    while (out && out->fileDone < n)
        co_await qCoro(&out->Timer1, &QTimer::timeout);
}

QCoro::Task<> Job::pass()
{
    QPointer<outWindow> out = progOut;
    if (!out->Timer2.isActive())
        out->Timer2.start();
    co_await qCoro(&out->Timer2, &QTimer::timeout);
}

QCoro::Task<> Job::hold(const QString& text, int ticks)
{
    setCaption(text);
    setBar(0, 0);
    co_await waitTicks(ticks);
}

QCoro::Task<> Job::untilToolEnded(const QString& text)
{
    QPointer<outWindow> out = progOut;
    setCaption(text);
    setBar(0, 0);
    while (out && !out->toolEnded())
        co_await pass();
    if (out && out->mShell->hasOutput())
        out->EditField4.Append(out->mShell->ReadAll());
}

void Job::setCaption(const QString& text)
{
    if (progWin)
        progWin->StaticText1->setText(text);
}

void Job::setBar(int maximum, int value)
{
    if (!progWin)
        return;
    progWin->ProgressBar1->setRange(0, qMax(0, maximum));
    progWin->ProgressBar1->setValue(qBound(0, value, qMax(0, maximum)));
}

QCoro::Task<> Job::tell(const QString& text)
{
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("jobAlert"));
    box->button(QMessageBox::Ok)->setText(QStringLiteral("Ok"));
    box->open();
    // Removed only once the wait is over: the end of the wait is delivered
    // after the signal, and would be lost with a box already gone.
    co_await qCoro(box.data(), &QDialog::finished);
    if (box)
        box->deleteLater();
}

QCoro::Task<> Job::tellFailure(const QString& doing, const QString& name, const QString& reason)
{
    co_await tell(Complaint::wrappable(QStringLiteral("Could not %1 \u201C%2\u201D:\n%3")
                                           .arg(doing, FileName::display(name), reason)));
}

QCoro::Task<> Job::tellPartly(const QString& done, const QString& name, const QString& but,
                              const QString& reason)
{
    co_await tell(Complaint::wrappable(QStringLiteral("\u201C%1\u201D was %2, but %3:\n%4")
                                           .arg(FileName::display(name), done, but, reason)));
}

QCoro::Task<> Job::tellRootRefused(const QString& name, const QString& what)
{
    co_await tell(QStringLiteral("\u201C%1\u201D lies directly in the root folder \u201C/\u201D. "
                                 "Tavrel does not %2 there.")
                      .arg(FileName::display(name), what));
}

QString Job::errorLine(const TextField& output)
{
    if (!output.notedLines().isEmpty())
        return Complaint::first(output.notedLines());
    return Complaint::first(output.Text().right(8192).split(QLatin1Char('\n')));
}
