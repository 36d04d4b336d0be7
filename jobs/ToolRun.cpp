// SPDX-License-Identifier: MIT
#include "jobs/ToolRun.h"

#include "jobs/Complaint.h"
#include "lifecycle/Shell.h"
#include "lifecycle/Wake.h"

ToolRun::ToolRun(QObject* parent) : QObject(parent), m_shell(new Shell(this))
{
    m_collect.setInterval(kCollectEvery);
    connect(&m_collect, &QTimer::timeout, this, &ToolRun::collectRest);
    connect(m_shell, &Shell::ended, this,
            [this](int status) { lineEnded(linesEnded(), status, !m_shell->IsRunning()); });
    // While collecting, output is taken as it arrives, a pipe's worth at
    // most, rather than left to pile up until the next tick: a tool that
    // prints long names as fast as it can would otherwise hand over several
    // megabytes at a time. The ticks still pace the job's recounts.
    connect(m_shell, &Shell::outputArrived, this, [this] {
        if (m_collect.isActive())
            collectRest();
    });
    Complaint::noteIn(m_output);
}

ToolRun::~ToolRun() = default;

void ToolRun::start(const QStringList& lines)
{
    m_ended = false;
    // The session counts the lines of every run: this one has ended once
    // the count reaches its own last line.
    m_typed = linesEnded() + static_cast<int>(lines.size());
    typeLines(lines);
}

void ToolRun::typeLines(const QStringList& lines)
{
    m_shell->type(lines);
}

int ToolRun::linesEnded() const
{
    return m_shell->endedCount();
}

void ToolRun::stop()
{
    m_shell->Stop();
}

QString ToolRun::takeOutput()
{
    return m_shell->hasOutput() ? m_shell->ReadAll() : QString();
}

void ToolRun::lineEnded(int endedLines, int status, bool all)
{
    if (m_ended || m_typed == 0)
        return;
    // The tool is the last line typed; a session that ends before it (a
    // change of folder that failed, a stopped tool) ends the tool with it.
    if (endedLines >= m_typed || all) {
        m_ended = true;
        m_status = status;
        emit finished();
    }
}

void ToolRun::startCollecting()
{
    if (!m_collect.isActive())
        m_collect.start();
}

QCoro::Task<> ToolRun::nextCollection()
{
    startCollecting();
    const Wake::Owned wake(new Wake);
    connect(&m_collect, &QTimer::timeout, wake.data(), &Wake::poke);
    connect(this, &ToolRun::finished, wake.data(), &Wake::poke);
    co_await wake->wait();
    if (m_ended)
        collectRest();
}

void ToolRun::collectRest()
{
    const QString text = takeOutput();
    if (!text.isEmpty()) {
        m_output.Append(text);
        emit collected(text, m_itemsDone);
    }
}

void ToolRun::setItemsDone(int items)
{
    if (items == m_itemsDone)
        return;
    m_itemsDone = items;
    emit collected({}, items);
}

QString ToolRun::complaint() const
{
    return complaintIn(m_output);
}

QString ToolRun::complaintIn(const TextField& output)
{
    if (!output.notedLines().isEmpty())
        return Complaint::first(output.notedLines());
    return Complaint::first(output.Text().right(8192).split(QLatin1Char('\n')));
}

void ToolRun::clearOutput()
{
    m_output.SetText({});
    m_itemsDone = 0;
    emit cleared();
}
