// SPDX-License-Identifier: MIT
#include "app/Batch.h"

#include "app/CommandLine.h"
#include "app/FixedFormat.h"
#include "base/FolderItem.h"
#include "jobs/Format.h"
#include "jobs/Job.h"
#include "jobs/Jobs.h"
#include "jobui/JobWindows.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

namespace {
// Whether every item has had its job, to its end.
bool g_everyJobEnded = false;

QCoro::Task<> run(CommandLine commandLine)
{
    // Without --format, as on a main window just opened: zip.
    const FixedFormat format(commandLine.format.isEmpty() ? Formats::zip()
                                                          : *Formats::byName(commandLine.format));
    for (const QString& path : commandLine.absoluteItems()) {
        const FolderItem item(path);
        if (commandLine.expand)
            Jobs::expand(item.ShellPath(), item);
        else if (Formats::isArchive(item.Name()))
            Jobs::decompress(item.ShellPath(), item);
        else
            Jobs::compress(item.ShellPath(), item, format, commandLine.password);
        // Jobs already started get a turn before the next one.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    const auto end = [] {
        g_everyJobEnded = true;
        QCoreApplication::exit(0);
    };
    if (Job::liveJobs() == 0)
        end();
    else
        QObject::connect(Job::tracker(), &JobTracker::lastJobDisposed, qApp, end);
}
} // namespace

void Batch::start(const CommandLine& commandLine)
{
    // A batch's jobs have their windows as a dropped item's have.
    Jobs::setViews(&JobWindows::make);
    QTimer::singleShot(0, qApp, [commandLine] { run(commandLine); });
}

int Batch::status()
{
    Job::Outcome worst = Job::worstOutcome();
    if (!g_everyJobEnded)
        worst = qMax(worst, Job::Outcome::Cancelled);
    switch (worst) {
    case Job::Outcome::Made:
        return CommandLine::kMade;
    case Job::Outcome::MadeWithoutSome:
        return CommandLine::kMadeWithoutSome;
    case Job::Outcome::RefusedExisting:
        return CommandLine::kExists;
    case Job::Outcome::Cancelled:
        return CommandLine::kCancelled;
    case Job::Outcome::Refused:
        return CommandLine::kRefused;
    case Job::Outcome::Failed:
        break;
    }
    return CommandLine::kFailed;
}
