#include "jobs/Job.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

namespace {
int g_live = 0;
} // namespace

Job::Job()
{
    ++g_live;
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

JobTracker* Job::tracker()
{
    static auto* t = new JobTracker;
    return t;
}

void Job::createWindows(const QString& title)
{
    progWin = new newProgress;
    progWin->setWindowTitle(title);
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
    co_await tell(QStringLiteral("Could not %1 \u201C%2\u201D:\n%3").arg(doing, name, reason));
}

QCoro::Task<> Job::tellRootRefused(const QString& name, const QString& what)
{
    co_await tell(QStringLiteral("\u201C%1\u201D lies directly in the root folder \u201C/\u201D. "
                                 "Tavrel does not %2 there.")
                      .arg(name, what));
}

QString Job::errorLine(const QString& output)
{
    // Only the end of a long output can hold the complaint that stopped a tool.
    const QString tail = output.right(8192);
    const QStringList lines = tail.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A line in which a tool names itself is its complaint; failing that, a
    // line that reads as one.
    static const QRegularExpression named(
        QStringLiteral("^(ditto|bsdtar|unzip|find|mv|rm|mkdir|sh|cd):"));
    static const QRegularExpression complaint(
        QStringLiteral("error|cannot|can't|denied|No such file|not a|failed"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression* re : {&named, &complaint}) {
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (re->match(lines[i]).hasMatch())
                return lines[i].trimmed();
        }
    }
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}
