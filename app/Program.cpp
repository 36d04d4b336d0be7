// SPDX-License-Identifier: MIT
#include "app/Program.h"

#include "app/App.h"
#include "app/CommandLine.h"
#include "app/PlatformArguments.h"
#include "app/SingleInstance.h"
#include "app/tavrelWindow.h"
#include "base/Paths.h"
#include "gui/DesktopNotification.h"
#include "jobs/Format.h"
#include "lifecycle/MadeItem.h"
#include "lifecycle/RunJournal.h"
#include "lifecycle/Shell.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {
// How long the end waits for the notification service to take what is due.
constexpr std::chrono::seconds kNotificationBound{3};
} // namespace

int Program::run(int argc, char** argv)
{
    // The platform is chosen before the application object is made.
    PlatformArguments platform(argc, argv);
    // Help and version need no display: they are answered before the
    // application connects to one.
    const QStringList arguments = platform.programArguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        for (const char* ask : {"--help", "-h", "--help-all", "--version", "-v"}) {
            if (arguments[i] != QLatin1String(ask))
                continue;
            const CommandLine asked = CommandLine::parse(arguments);
            if (!asked.error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(asked.error));
                return CommandLine::kUsageError;
            }
            std::fputs(qPrintable(asked.help.isEmpty() ? asked.version : asked.help), stdout);
            return 0;
        }
    }
    // Items for a Tavrel that runs for this user already are dropped on its
    // window; this start ends there, before it has a window of its own. A
    // run that quits when done is a script's own and is never handed over.
    {
        const CommandLine early = CommandLine::parse(arguments);
        if (early.error.isEmpty() && !early.quitWhenDone && !early.items.isEmpty() &&
            SingleInstance::handOver(early.absoluteItems(), early.format, early.expand))
            return 0;
    }
    App app(platform.argc(), platform.argv());
    // What this run makes is noted, so that a start after a killed run
    // moves what that run left half made into the Trash.
    RunJournal::start();
    RunJournal::made(Paths::privateTempDir());
    const CommandLine commandLine =
        CommandLine::parse(CommandLine::arguments(platform.argc(), platform.argv()));
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(commandLine.error));
        RunJournal::finish();
        return CommandLine::kUsageError;
    }
    tavrelWindow window;
    std::optional<SingleInstance> instance;
    if (!commandLine.quitWhenDone) {
        instance.emplace();
        instance->accept = [&window](const QStringList& items, const QString& format, bool expand) {
            // A closed window takes nothing more: the handing start then
            // opens a window of its own.
            if (!window.isVisible() || (!format.isEmpty() && !Formats::byName(format)))
                return false;
            CommandLine handed;
            handed.format = format;
            handed.expand = expand;
            handed.items = items;
            handed.apply(window);
            return true;
        };
        instance->listen();
    }
    // The items are dropped once the window is open and the event loop runs.
    QTimer::singleShot(0, &window, [&] { commandLine.apply(window); });
    int status = app.exec();
    // Nothing more is taken; the socket goes while the run still owns it.
    instance.reset();
    DesktopNotification::waitUntilSent(kNotificationBound);
    // A cancelled job's removal, and tools that run on at exit, get a while
    // to end, together. One that had to be stopped may have left half its
    // work: the journal then stays, and the next start takes what is left.
    const auto exitBound = std::chrono::steady_clock::now() + Shell::kExitGrace;
    const bool removed = MadeItem::waitForRemovals(Shell::kExitGrace);
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   exitBound - std::chrono::steady_clock::now()));
    if (Shell::letDroppedFinish(left) && removed)
        RunJournal::finish();
    else
        RunJournal::waitForTidying();
    if (commandLine.quitWhenDone && status == 0)
        status = CommandLine::quitStatus();
    return status;
}
