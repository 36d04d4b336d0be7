// SPDX-License-Identifier: MIT
#include "app/Program.h"

#include "app/App.h"
#include "app/Batch.h"
#include "app/CommandLine.h"
#include "app/PlatformArguments.h"
#include "app/SingleInstance.h"
#include "app/StartupNotification.h"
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
    // The command line is read before the application connects to a
    // display: help, the version and a command line not understood are
    // answered alike where there is none (a script, a terminal over ssh),
    // where making the application would end the program.
    const CommandLine commandLine = CommandLine::parse(platform.programArguments());
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "tavrel: %s\n\n%s", qPrintable(commandLine.error),
                     qPrintable(CommandLine::usage()));
        return CommandLine::kUsageError;
    }
    if (!commandLine.help.isEmpty() || !commandLine.version.isEmpty()) {
        std::fputs(qPrintable(commandLine.help.isEmpty() ? commandLine.version : commandLine.help),
                   stdout);
        return 0;
    }
    const bool batch = commandLine.quitWhenDone;
    // Items for a Tavrel that runs for this user already are dropped on its
    // window; this start ends there, before it has a window of its own. A
    // batch is a script's or a file manager's own and is never handed over.
    if (!batch && !commandLine.items.isEmpty() &&
        SingleInstance::handOver(commandLine.absoluteItems(), commandLine.format,
                                 commandLine.expand, qgetenv("DESKTOP_STARTUP_ID"),
                                 commandLine.password))
        return 0;
    App app(platform.argc(), platform.argv(), batch ? App::Start::Batch : App::Start::Window);
    // What this run makes is noted, so that a start after a killed run
    // moves what that run left half made into the Trash.
    RunJournal::start();
    RunJournal::made(Paths::privateTempDir());
    int status = 0;
    std::optional<tavrelWindow> window;
    if (batch) {
        // The batch ends with its jobs: nobody would be there to answer a
        // notification's button.
        DesktopNotification::setActionsAnswered(false);
        Batch::start(commandLine);
        status = app.exec();
    } else {
        window.emplace();
        std::optional<SingleInstance> instance(std::in_place);
        instance->accept = [&window](const HandOverMessage::Read& handed) {
            // A closed window takes nothing more: the handing start then
            // opens a window of its own.
            if (!window->isVisible() ||
                (!handed.format.isEmpty() && !Formats::byName(handed.format)) ||
                (handed.password && Formats::byName(handed.format) != &Formats::zip()))
                return false;
            CommandLine given;
            given.format = handed.format;
            given.expand = handed.expand;
            given.password = handed.password;
            given.items = handed.items;
            given.apply(*window, false);
            // The handing start ends without a window: its launcher stops
            // waiting for one.
            StartupNotification::remove(handed.startupId);
            return true;
        };
        instance->listen();
        // The items are dropped once the window is open and the event loop
        // runs.
        QTimer::singleShot(0, &*window, [&] { commandLine.apply(*window, true); });
        status = app.exec();
        // Nothing more is taken; the socket goes while the run still owns
        // it.
        instance.reset();
        // The buttons of notifications still shown would do nothing from
        // now on.
        DesktopNotification::withdrawActions();
    }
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
    if (batch && status == 0)
        status = Batch::status();
    return status;
}
