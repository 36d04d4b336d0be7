// SPDX-License-Identifier: MIT
#include "lifecycle/RunJournal.h"

#include "base/Fd.h"
#include "base/FileName.h"
#include "base/Paths.h"
#include "lifecycle/RunJournalText.h"
#include "lifecycle/Trash.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A run's journal is rewritten with only its open items once it has grown
// past this and holds mostly finished ones, so that a long run's journal
// stays well within what a later run reads.
constexpr off_t kCompactFloor = 64 * 1024;
// Entries of the journal folder looked at by one start; each ended run leaves
// one journal and the next start removes it, so this is never near.
constexpr int kMaxEntries = 4096;
const char* const kRunPrefix = "run-";
const char* const kNewPrefix = ".new-";

using Trash::Identity;

using RunJournalText::acceptablePath;
using RunJournalText::kHeader;
using RunJournalText::record;

// Moves the item into the trash when it still is the one recorded.
void trashIfStillOurs(const RunJournalText::Item& e, RunJournal::TidyReport& report)
{
    switch (Trash::moveIfStill(e.path, e.id)) {
    case Trash::Outcome::Moved:
        ++report.trashed;
        break;
    case Trash::Outcome::Kept:
        ++report.kept;
        break;
    case Trash::Outcome::Absent:
        break;
    }
}

bool startsWith(const char* name, const char* prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Goes through one journal of the folder if its run has ended: its lock can
// be taken and its name still names the file locked (another start may have
// gone through and removed it meanwhile).
void tidyJournal(int dirFd, const std::string& name, RunJournal::TidyReport& report)
{
    const int fd =
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    struct stat named
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 ||
        ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        ::close(fd);
        return;
    }
    // A journal past the bound is not read at all: what lies beyond the bound
    // may say that items listed before it were finished. A run's own journal
    // is kept far below it (see compact()).
    std::string data(st.st_size <= RunJournal::kMaxJournalBytes ? size_t(st.st_size) : 0, '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n =
            ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    const std::vector<RunJournalText::Item> entries =
        RunJournalText::openItems(data, RunJournal::kMaxJournalBytes)
            .value_or(std::vector<RunJournalText::Item>{});
    // Latest first: an item made inside an earlier one goes to the trash on
    // its own, before the one that holds it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        trashIfStillOurs(*it, report);
    // Only now that every item was dealt with: a run killed before this
    // leaves the journal, and the next start goes through it again (an item
    // already moved is no longer at its path).
    ::unlinkat(dirFd, name.c_str(), 0);
    ::close(fd);
    ++report.journals;
}

RunJournal::TidyReport tidy(int dirFd, const std::string& ownName)
{
    RunJournal::TidyReport report;
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(dirFd))) {
        int seen = 0;
        while (const dirent* d = ::readdir(dir)) {
            if (++seen > kMaxEntries)
                break;
            if ((startsWith(d->d_name, kRunPrefix) || startsWith(d->d_name, kNewPrefix)) &&
                d->d_name != ownName)
                names.emplace_back(d->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names)
        tidyJournal(dirFd, name, report);
    ::close(dirFd);
    return report;
}

// Opens (making it when missing, mode 0700) the folder `name` inside `parent`
// for the journals' use: a folder of this user, not a symbolic link, open to
// no one else.
int privateFolder(int parent, const char* name)
{
    ::mkdirat(parent, name, 0700);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder that holds the journals, open; -1 when refused.
int journalFolder()
{
    // The state folder itself may be anywhere the user chose, a link too; it
    // is made as XDG asks, private, when missing, and is always the
    // effective user's own, never one in another user's home.
    const int stateFd = Paths::openOwnFolder(Paths::stateHome());
    if (stateFd < 0)
        return -1;
    const int appFd = privateFolder(stateFd, "tavrel");
    ::close(stateFd);
    if (appFd < 0)
        return -1;
    const int runsFd = privateFolder(appFd, "runs");
    ::close(appFd);
    return runsFd;
}

std::string randomName(const char* prefix)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%d-%016llx", prefix, int(::getpid()),
                  static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return buf;
}

// Makes a locked journal holding `content` and gives it the name `name`.
// It is written only once locked: another start that opened it under its
// first name before the lock sees it empty, may remove it, and then the
// rename fails and nothing of this run's is lost.
int placeJournal(int dirFd, const std::string& name, const std::string& content, bool replace)
{
    const std::string first = randomName(kNewPrefix);
    const int fd = ::openat(dirFd, first.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    const bool placed =
        rc == 0 && writeAll(fd, content) &&
        (replace ? ::renameat(dirFd, first.c_str(), dirFd, name.c_str())
                 : ::renameat2(dirFd, first.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE)) == 0;
    if (!placed) {
        struct stat mine
        {
        };
        struct stat named
        {
        };
        // Removed only while the name is still this file's.
        if (::fstat(fd, &mine) == 0 &&
            ::fstatat(dirFd, first.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            ::unlinkat(dirFd, first.c_str(), 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

struct State
{
    std::mutex mutex;
    int dirFd = -1;
    int fd = -1;
    std::string name;
    off_t size = 0;
    std::map<std::string, std::string> open; // path → its made record
    size_t openBytes = 0;
    std::shared_future<RunJournal::TidyReport> tidying;
    std::thread tidier; // joined by finish()
};

// Never destroyed: a program that ends without finish() must not have a
// running tidier's thread object destroyed under it.
State& state()
{
    static State* s = new State;
    return *s;
}

// Writes the journal anew with only the open items, replacing the old one.
bool compact(State& s)
{
    std::string content(kHeader);
    for (const auto& [path, rec] : s.open)
        content += rec;
    const int fd = placeJournal(s.dirFd, s.name, content, true);
    if (fd < 0)
        return false;
    ::close(s.fd);
    s.fd = fd;
    s.size = static_cast<off_t>(content.size());
    return true;
}

// Makes the journal forget every item. A journal that may no longer say
// which items are finished must not name any: a kept result must never be
// taken for a half-made one. Cutting a file needs no room on the disk.
void forget(State& s)
{
    if (::ftruncate(s.fd, static_cast<off_t>(kHeader.size())) == 0)
        s.size = static_cast<off_t>(kHeader.size());
    else
        ::unlinkat(s.dirFd, s.name.c_str(), 0);
    s.open.clear();
    s.openBytes = 0;
}

// One write() of a whole record, so that a kill leaves whole records only.
bool writeRecord(State& s, const std::string& rec)
{
    ssize_t n;
    do
        n = ::write(s.fd, rec.data(), rec.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(rec.size())) {
        s.size += n;
        return true;
    }
    // A part of a record would stop a reader there, hiding the records that
    // follow it: it is cut off again.
    if (n > 0 && ::ftruncate(s.fd, s.size) != 0)
        forget(s);
    return false;
}

void compactIfLarge(State& s)
{
    if (s.size > std::max<off_t>(kCompactFloor, 2 * static_cast<off_t>(s.openBytes)))
        compact(s);
}

// The path's bytes, without slashes at its end, so that made() and done()
// agree on a folder however it is written there.
std::string pathBytes(const QString& path)
{
    const QByteArray bytes = FileName::encode(path);
    std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

void closeJournal(State& s)
{
    if (s.fd >= 0) {
        ::unlinkat(s.dirFd, s.name.c_str(), 0);
        ::close(s.fd);
    }
    if (s.dirFd >= 0)
        ::close(s.dirFd);
    s.fd = s.dirFd = -1;
    s.name.clear();
    s.size = 0;
    s.open.clear();
    s.openBytes = 0;
}

} // namespace

bool RunJournal::start()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        return true;
    s.dirFd = journalFolder();
    if (s.dirFd < 0)
        return false;
    for (int attempt = 0; attempt < 8 && s.fd < 0; ++attempt) {
        s.name = randomName(kRunPrefix);
        s.fd = placeJournal(s.dirFd, s.name, std::string(kHeader), false);
    }
    if (s.fd < 0) {
        closeJournal(s);
        return false;
    }
    s.size = static_cast<off_t>(kHeader.size());

    const int tidyFd = ::fcntl(s.dirFd, F_DUPFD_CLOEXEC, 0);
    if (tidyFd < 0)
        return true;
    std::promise<TidyReport> promise;
    s.tidying = promise.get_future().share();
    // Not on the caller's thread, which goes on to open its window; finish()
    // waits for it. A run killed meanwhile leaves the ended run's journal,
    // and the next start goes on with it.
    try {
        if (s.tidier.joinable())
            s.tidier.join();
        s.tidier = std::thread([tidyFd, own = s.name, promise = std::move(promise)]() mutable {
            promise.set_value(tidy(tidyFd, own));
        });
    } catch (const std::system_error&) {
        // No thread to be had: the tidying waits for a later start.
        ::close(tidyFd);
        s.tidying = {};
    }
    return true;
}

bool RunJournal::made(const QString& absolutePath)
{
    const std::string path = pathBytes(absolutePath);
    Identity id;
    if (!acceptablePath(path) || !Trash::identify(AT_FDCWD, path.c_str(), id))
        return false;
    return made(absolutePath, id);
}

bool RunJournal::made(const QString& absolutePath, const Trash::Identity& id)
{
    const std::string path = pathBytes(absolutePath);
    if (!acceptablePath(path) || id.kind == 0)
        return false;
    const std::string rec = record('M', path, id);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 || !writeRecord(s, rec))
        return false;
    if (auto it = s.open.find(path); it != s.open.end()) {
        s.openBytes -= it->second.size();
        s.open.erase(it);
    }
    s.openBytes += rec.size();
    s.open.emplace(path, rec);
    compactIfLarge(s);
    return true;
}

void RunJournal::done(const QString& absolutePath)
{
    const std::string path = pathBytes(absolutePath);
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.open.find(path);
    if (s.fd < 0 || it == s.open.end())
        return;
    s.openBytes -= it->second.size();
    s.open.erase(it);
    if (writeRecord(s, record('D', path, Identity{})))
        compactIfLarge(s);
    else if (!compact(s))
        forget(s);
}

void RunJournal::finish()
{
    State& s = state();
    std::thread tidier;
    {
        std::lock_guard lock(s.mutex);
        tidier = std::move(s.tidier);
    }
    // The tidier takes no lock of the state's: made() and done() go on
    // meanwhile.
    if (tidier.joinable())
        tidier.join();
    std::lock_guard lock(s.mutex);
    closeJournal(s);
}

RunJournal::TidyReport RunJournal::waitForTidying()
{
    State& s = state();
    std::shared_future<TidyReport> tidying;
    {
        std::lock_guard lock(s.mutex);
        tidying = s.tidying;
    }
    return tidying.valid() ? tidying.get() : TidyReport{};
}
