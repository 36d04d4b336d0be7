// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Plain POSIX code, shared by the program and its watchdog helper
// (tools/watchdog), which does not link Qt.

// The process groups that the program's sessions start, and whether a group
// number still names one of them. A group number is the process number of
// its first process; once every process of the group has ended the number is
// free, and the system may give it to an unrelated process that starts a
// group of its own. Signalling a number kept from earlier must therefore
// first make sure the group is still the one that was started.
namespace ProcessGroups {

// The fields of /proc/<pid>/stat that the checks use.
struct Status
{
    pid_t pid = 0;
    char state = 0;
    pid_t group = 0;
    pid_t session = 0;
    std::uint64_t startTime = 0; // clock ticks after boot; with pid, names one process
};

// Reads the text of a /proc/<pid>/stat file. The command name stands in
// parentheses and may itself hold blanks, parentheses and line breaks, so the
// fields after it are counted from the last closing parenthesis.
bool parseStat(std::string_view text, Status& out);
// Reads the status of a process that exists (a zombie included).
bool readStat(pid_t pid, Status& out);
// Start time of a process; 0 when it cannot be read.
std::uint64_t startTime(pid_t pid);

// Whether `group` is still the group whose leader started at `leaderStart`
// (0 when not known) and still holds a process, other than a zombie. Each
// group the program starts leads a session of its own (so that no tool has a
// controlling terminal): a group whose number now belongs to another leader,
// a group that is not a session of its own and a group whose processes have
// all ended are not ours.
bool isOurs(pid_t group, std::uint64_t leaderStart);

} // namespace ProcessGroups

// Tools run in process groups of their own, so that cancelling ends a whole
// group, and so they do not die with the program. The watchdog is a small
// helper process, one per program run, that ends them when the program is
// killed or crashes: it holds one end of a socket whose other end only the
// program holds, and is told of each group the program starts and of each
// group whose leader has ended. When its end of the socket reaches end of
// file without a farewell, the program has died: it sends SIGTERM to every
// group that is still ours, SIGKILL two seconds later to those left, and
// exits. A normal exit says farewell first, so that tools the program lets
// run on at exit are left alone.
namespace Watchdog {

// Starts the helper program at `helperPath`; called again it only reports
// whether the helper was started. Not thread-safe: the program calls it from
// the thread that starts its sessions' processes.
bool start(const char* helperPath);
// Tells the helper of a new group and of a group whose leader has ended.
void watch(pid_t group, std::uint64_t leaderStart);
void release(pid_t group);
// Process number of the helper; 0 when none was started or it has gone.
pid_t processId();

// The helper's side: takes the program's messages from `fd` until the
// program says farewell (returns at once) or ends without one (ends the
// groups that are left, then returns).
int serve(int fd);

} // namespace Watchdog
