// SPDX-License-Identifier: MIT
#pragma once

struct CommandLine;

// A start that quits when done (--quit-when-done), as a file manager's
// "Compress with" and "Expand here" run it: a batch of its own, never a
// second program window. What it shows is its jobs' progress windows,
// alerts and password questions, nothing more: no main window, no update
// check, no announcement at its end. It ends once the last job has ended.
namespace Batch {
// Starts a job for each item once the event loop runs: an archive (told by
// its name) is expanded and any other item compressed in the format asked
// for (zip without one), or with --expand each is expanded whatever its
// name, as a drop on the main window does. The loop ends once no job is
// left, at once when there was none.
void start(const CommandLine& commandLine);
// The exit status of the batch as it ends now: 0 only when every job made
// its result, otherwise the worst way a job ended (see CommandLine); a
// batch ended before every job had ended counts as cancelled.
int status();
} // namespace Batch
