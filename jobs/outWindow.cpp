// SPDX-License-Identifier: MIT
#include "jobs/outWindow.h"

#include "jobs/Commands.h"
#include "jobs/Complaint.h"
#include "lifecycle/Wake.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

outWindow::outWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outWindow"));
    setWindowTitle(QStringLiteral("out"));
    resize(334, 237);
    Timer1.setInterval(1000);
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer2.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, &outWindow::Timer1_Action);
    connect(&Timer2, &QTimer::timeout, this, &outWindow::Timer2_Action);
    Complaint::noteIn(EditField1);
    Complaint::noteIn(EditField4);
    Open();
}

void outWindow::Open()
{
    mShell = new Shell(this);
    connect(mShell, &Shell::ended, this, &outWindow::mShell_Ended);
}

void outWindow::mShell_Ended(int status)
{
    if (m_toolEnded || m_typed == 0)
        return;
    // The tool is the last line typed; a session that ends before it (a
    // change of folder that failed, a stopped tool) ends the tool with it.
    if (mShell->endedCount() >= m_typed || !mShell->IsRunning()) {
        m_toolEnded = true;
        m_toolStatus = status;
        emit toolFinished();
    }
}

void outWindow::typeLines(const QStringList& lines)
{
    m_typed = mShell->endedCount() + static_cast<int>(lines.size());
    m_toolEnded = false;
    mShell->type(lines);
}

void outWindow::zipCompress(const QString& options, const QString& name, const QString& extension,
                            const QString& folder)
{
    typeLines(Commands::zipCompress(options, name, extension, folder));
}

void outWindow::otherCompress(const QString& options, const QString& name, const QString& extension,
                              const QString& folder)
{
    typeLines(Commands::otherCompress(options, name, extension, folder));
}

void outWindow::otherDecompress(const QString& options, const QString& archiveName,
                                const QString& folder)
{
    typeLines(Commands::otherDecompress(options, archiveName, folder));
}

void outWindow::ticksOn()
{
    Timer1.start();
    fileDone = 0;
}

QCoro::Task<> outWindow::waitTicks(int n)
{
    QPointer<outWindow> self(this);
    fileDone = 0;
    Timer1.start();
    while (self && fileDone < n)
        co_await qCoro(&Timer1, &QTimer::timeout);
}

void outWindow::startCollecting()
{
    if (!Timer2.isActive())
        Timer2.start();
}

QCoro::Task<> outWindow::nextCollection()
{
    QPointer<outWindow> self(this);
    startCollecting();
    const Wake::Owned wake(new Wake);
    connect(&Timer2, &QTimer::timeout, wake.data(), &Wake::poke);
    // A job following the tool hears of its end at once, with its last
    // lines collected.
    connect(this, &outWindow::toolFinished, wake.data(), &Wake::poke);
    co_await wake->wait();
    if (self && m_toolEnded)
        collectRest();
}

void outWindow::clearFields()
{
    EditField1.SetText({});
    EditField4.SetText({});
    EditField3.SetText({});
    EditField2.SetText({});
}

QString outWindow::complaintIn(const TextField& output)
{
    if (!output.notedLines().isEmpty())
        return Complaint::first(output.notedLines());
    return Complaint::first(output.Text().right(8192).split(QLatin1Char('\n')));
}

void outWindow::Timer1_Action()
{
    ++fileDone;
}

void outWindow::Timer2_Action()
{
    if (mShell && mShell->hasOutput())
        EditField4.Append(mShell->ReadAll());
}
