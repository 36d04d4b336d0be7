// SPDX-License-Identifier: MIT
// tavrel-watchdog SESSION
// Started by the program once per run, with its end of the program's socket
// as standard input. Ends the process groups of session SESSION that the
// program started, should the program die without saying farewell.
#include "lifecycle/Watchdog.h"

#include <charconv>
#include <csignal>
#include <cstring>
#include <unistd.h>

int main(int argc, char**)
{
    if (argc != 1)
        return 2;
    // Nothing of the program's stays open here but the socket: a descriptor
    // kept would hold the program's files, pipes or display connection past
    // its end.
    if (::close_range(3, ~0U, 0) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
            ::close(static_cast<int>(fd));
    }
    // A session of its own: the terminal's Ctrl+C or hang-up that ends the
    // program must not end the one that cleans up after it. The same signals
    // sent to it directly are ignored too; it never outlives the program by
    // more than the two seconds it gives the tools.
    ::setsid();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(sig, SIG_IGN);
    // No mounted file system is kept busy by its working folder.
    if (::chdir("/") != 0)
        return 1;
    return Watchdog::serve(0);
}
