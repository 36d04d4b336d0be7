// SPDX-License-Identifier: MIT
#include "lifecycle/Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

template <typename T> bool toNumber(std::string_view text, T& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool isZombie(const ProcessGroups::Status& st)
{
    return st.state == 'Z' || st.state == 'X' || st.state == 'x';
}

// Whether a process other than a zombie belongs to `group` and `session`.
bool hasLiveMember(pid_t group, pid_t session)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (!toNumber(std::string_view(entry->d_name), pid))
            continue;
        ProcessGroups::Status st;
        if (ProcessGroups::readStat(pid, st) && st.group == group && st.session == session &&
            !isZombie(st)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// One message from the program to its watchdog. The records have a fixed
// size, so the helper never has to parse or bound a line.
struct Message
{
    char kind; // 'w' watch, 'r' release, 'q' farewell
    char unused[3];
    std::int32_t group;
    std::uint64_t start;
};
static_assert(sizeof(Message) == 16);

constexpr char kWatch = 'w';
constexpr char kRelease = 'r';
constexpr char kFarewell = 'q';

// The helper keeps one entry per group whose leader still runs; this bound
// only guards against a runaway sender.
constexpr std::size_t kGroupBound = 1 << 16;
// Messages the helper has not taken yet; it reads at once, so this only
// fills if it is stopped.
constexpr std::size_t kUnsentBound = 1 << 20;

int channel = -1; // the program's end of the socket
pid_t helper = 0;
pid_t owner = 0; // the process that started the helper (not a forked copy)
std::string unsent;
bool tried = false;

void loseHelper()
{
    ::close(channel);
    channel = -1;
    unsent.clear();
    if (helper > 0)
        ::waitpid(helper, nullptr, WNOHANG);
    helper = 0;
}

void flush()
{
    while (!unsent.empty()) {
        const ssize_t n =
            ::send(channel, unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            unsent.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // sent with the next message
        loseHelper();
        return;
    }
}

void post(char kind, pid_t group, std::uint64_t start)
{
    if (channel < 0 || ::getpid() != owner)
        return;
    if (unsent.size() + sizeof(Message) > kUnsentBound)
        return;
    Message m{};
    m.kind = kind;
    m.group = static_cast<std::int32_t>(group);
    m.start = start;
    unsent.append(reinterpret_cast<const char*>(&m), sizeof m);
    flush();
}

// At a normal exit the program has decided about its tools itself (dropped
// sessions' tools have been waited for): the helper leaves without acting.
void sayFarewell()
{
    if (channel < 0 || ::getpid() != owner)
        return;
    post(kFarewell, 0, 0);
    // A helper that has fallen behind gets a moment to take the rest.
    for (int i = 0; i < 10 && channel >= 0 && !unsent.empty(); ++i) {
        pollfd p{channel, POLLOUT, 0};
        ::poll(&p, 1, 100);
        flush();
    }
}

// Moves a descriptor above the standard ones, so that setting up the
// helper's standard descriptors cannot overwrite it.
int aboveStandard(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void sleepMs(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

bool ProcessGroups::parseStat(std::string_view text, Status& out)
{
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    Status st;
    if (!toNumber(text.substr(0, open), st.pid) || st.pid <= 0)
        return false;
    // Fields 3 (state) to 22 (start time) follow the command name.
    std::string_view fields[20];
    std::size_t count = 0;
    std::string_view rest = text.substr(close + 1);
    while (count < std::size(fields)) {
        const std::size_t begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos)
            break;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (count < std::size(fields) || fields[0].size() != 1)
        return false;
    st.state = fields[0][0];
    if (!toNumber(fields[2], st.group) || !toNumber(fields[3], st.session) ||
        !toNumber(fields[19], st.startTime))
        return false;
    out = st;
    return true;
}

bool ProcessGroups::readStat(pid_t pid, Status& out)
{
    if (pid <= 0)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The line is well under this size; the fields read come early in it.
    char buf[4096];
    std::size_t have = 0;
    while (have < sizeof buf) {
        const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return parseStat(std::string_view(buf, have), out);
}

std::uint64_t ProcessGroups::startTime(pid_t pid)
{
    Status st;
    return readStat(pid, st) ? st.startTime : 0;
}

bool ProcessGroups::isOurs(pid_t group, std::uint64_t leaderStart)
{
    if (group <= 1)
        return false;
    // The group was started as a session of its own, and its processes
    // stay in it.
    const pid_t session = group;
    Status leader;
    if (readStat(group, leader)) {
        // A process carries the group's number but is not the leader that
        // was started: the number was free, so the group had ended, and
        // whatever group has that number now is someone else's.
        if (leaderStart != 0 && leader.startTime != leaderStart)
            return false;
        if (leader.group == group && leader.session == session && !isZombie(leader))
            return true;
    }
    // The leader has ended (or is a zombie): the group lives on while any
    // of its tools still runs.
    return hasLiveMember(group, session);
}

bool Watchdog::start(const char* helperPath)
{
    if (tried)
        return channel >= 0;
    tried = true;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    ends[0] = aboveStandard(ends[0]);
    ends[1] = aboveStandard(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }

    // The helper gets its end as standard input and nothing else of the
    // program's: every other descriptor of the program is close-on-exec or
    // closed by the helper at once; output goes nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Signals start from their defaults, whatever the program has set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char name[] = "tavrel-watchdog";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, helperPath, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return false;
    }
    channel = ends[0];
    helper = pid;
    owner = ::getpid();
    std::atexit(sayFarewell);
    return true;
}

void Watchdog::watch(pid_t group, std::uint64_t leaderStart)
{
    if (group > 1)
        post(kWatch, group, leaderStart);
}

void Watchdog::release(pid_t group)
{
    if (group > 1)
        post(kRelease, group, 0);
}

pid_t Watchdog::processId()
{
    return channel >= 0 ? helper : 0;
}

int Watchdog::serve(int fd)
{
    std::unordered_map<pid_t, std::uint64_t> groups;
    unsigned char buf[sizeof(Message) * 256];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program has ended
        have += static_cast<std::size_t>(n);
        std::size_t used = 0;
        for (; have - used >= sizeof(Message); used += sizeof(Message)) {
            Message m;
            std::memcpy(&m, buf + used, sizeof m);
            if (m.kind == kFarewell)
                return 0;
            if (m.kind == kWatch && m.group > 1 && groups.size() < kGroupBound)
                groups[m.group] = m.start;
            else if (m.kind == kRelease)
                groups.erase(m.group);
        }
        std::memmove(buf, buf + used, have - used);
        have -= used;
    }

    // The program died without a farewell: its tools must not run on.
    struct Left
    {
        pid_t group;
        std::uint64_t start;
    };
    std::vector<Left> left;
    for (const auto& [group, start] : groups) {
        if (!ProcessGroups::isOurs(group, start))
            continue;
        ::killpg(group, SIGTERM);
        ::killpg(group, SIGCONT); // a stopped tool must be able to act on it
        left.push_back({group, start});
    }
    auto gone = [](const Left& l) { return !ProcessGroups::isOurs(l.group, l.start); };
    for (int waited = 0; waited < 2000 && !left.empty(); waited += 100) {
        sleepMs(100);
        left.erase(std::remove_if(left.begin(), left.end(), gone), left.end());
    }
    for (const Left& l : left) {
        if (ProcessGroups::isOurs(l.group, l.start))
            ::killpg(l.group, SIGKILL);
    }
    return 0;
}
