// SPDX-License-Identifier: MIT
#include "lifecycle/Trash.h"

#include "base/Fd.h"
#include "base/FileName.h"
#include "base/Paths.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Bound on the mount table read; a table past it is not trusted to be whole.
constexpr size_t kMaxMountTable = 4 << 20;
// Trash names tried for one item: its own, then NAME.2 ... NAME.99, then
// random ones.
constexpr int kMaxNames = 120;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxName = 255;
// Path components walked up to find where a missing data folder begins.
constexpr int kMaxDepth = 64;

// What statx tells of an entry, its mount included.
struct Look
{
    Trash::Identity id;
    mode_t mode = 0;
    std::uint64_t mount = 0;
    bool hasMount = false;
    bool mountRoot = false;
};

bool look(int dirFd, const char* name, int flags, Look& out)
{
    struct statx stx
    {
    };
    if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID | STATX_BTIME | STATX_MNT_ID,
                &stx) != 0)
        return false;
    out.id.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.id.ino = stx.stx_ino;
    out.id.uid = stx.stx_uid;
    out.id.birthSec = 0;
    out.id.birthNsec = 0;
    if (stx.stx_mask & STATX_BTIME) {
        out.id.birthSec = stx.stx_btime.tv_sec;
        out.id.birthNsec = stx.stx_btime.tv_nsec;
    }
    out.mode = stx.stx_mode;
    out.id.kind = S_ISDIR(stx.stx_mode) ? 'd' : S_ISREG(stx.stx_mode) ? 'f' : 0;
    out.hasMount = (stx.stx_mask & STATX_MNT_ID) != 0;
    out.mount = stx.stx_mnt_id;
    out.mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

bool onMount(int fd, std::uint64_t mount)
{
    Look l;
    return look(fd, "", AT_EMPTY_PATH, l) && l.hasMount && l.mount == mount;
}

// The generation number of the inode of `name` in `dirFd`, which `seen`
// (a folder or a regular file) describes; 0 when it cannot be read. The
// ioctl needs the item open for reading: it is first opened as a bare path,
// which opens nothing on the device, checked to be the item seen, and only
// then opened again through that very descriptor, so that nothing swapped in
// meanwhile (a device, a FIFO) is ever opened.
std::uint64_t generationOf(int dirFd, const char* name, const Trash::Identity& seen)
{
    if (seen.kind != 'd' && seen.kind != 'f')
        return 0;
    const Fd path(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st
    {
    };
    if (!path || ::fstat(path.get(), &st) != 0 || st.st_dev != seen.dev || st.st_ino != seen.ino ||
        (seen.kind == 'd' ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
        return 0;
    char again[64];
    std::snprintf(again, sizeof again, "/proc/self/fd/%d", path.get());
    const Fd fd(::open(again, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                  (seen.kind == 'd' ? O_DIRECTORY : 0)));
    // Declared for a long; the file systems write an int into it. Either way
    // the same bytes come back for the same inode on this machine.
    std::uint64_t generation = 0;
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != seen.dev || st.st_ino != seen.ino ||
        ::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0)
        return 0;
    return generation;
}

// The recorded item, and the effective user's: what another made is never
// taken for it. `now` is what stands at `name` in `dirFd` now.
// `pinned`: the inode is held open since the item was made, so no newcomer
// can have it.
bool isRecorded(int dirFd, const char* name, const Trash::Identity& now,
                const Trash::Identity& recorded, bool pinned = false)
{
    const bool birthKnown = recorded.birthSec != 0 || recorded.birthNsec != 0;
    const bool generationKnown = recorded.generation != 0;
    // With neither, a newcomer that took the freed inode looks the same.
    if (!birthKnown && !generationKnown && !pinned)
        return false;
    return now.dev == recorded.dev && now.ino == recorded.ino && now.kind == recorded.kind &&
           now.kind != 0 && now.uid == ::geteuid() &&
           (!birthKnown ||
            (now.birthSec == recorded.birthSec && now.birthNsec == recorded.birthNsec)) &&
           (!generationKnown || generationOf(dirFd, name, now) == recorded.generation);
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool ownedByUs(int fd)
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

// The folder `name` in `parent`: a folder of the effective user, not a
// symbolic link. Made (0700) when missing and `mayMake`.
Fd ourFolder(int parent, const char* name, bool mayMake)
{
    Fd fd(::openat(parent, name, kFolderFlags));
    if (!fd && errno == ENOENT && mayMake) {
        ::mkdirat(parent, name, 0700);
        fd = Fd(::openat(parent, name, kFolderFlags));
    }
    struct stat st
    {
    };
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return fd;
}

std::pair<std::string, std::string> split(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {{}, path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

// Opens the folder at `path`, links on the way followed (where the data
// folder lives is the user's choice), when it lies on `mount`. Missing
// folders of it are made, 0700, only on that mount and only inside folders
// of the effective user.
Fd openMaking(const std::string& path, std::uint64_t mount, int depth = 0)
{
    Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        return onMount(fd.get(), mount) ? std::move(fd) : Fd();
    if (errno != ENOENT || depth >= kMaxDepth)
        return {};
    const auto [parentPath, name] = split(path);
    if (parentPath.empty() || name.empty() || name == "." || name == "..")
        return {};
    const Fd parent = openMaking(parentPath, mount, depth + 1);
    if (!parent)
        return {};
    return ourFolder(parent.get(), name.c_str(), ownedByUs(parent.get()));
}

// A trash: its files/ and info/ folders, and the folder its Path values are
// relative to (empty for absolute paths).
struct TrashPlace
{
    Fd files;
    Fd info;
    std::string top;
    explicit operator bool() const { return files && info; }
};

TrashPlace filesAndInfo(const Fd& trash, std::uint64_t mount, std::string top)
{
    if (!trash)
        return {};
    TrashPlace place;
    place.files = ourFolder(trash.get(), "files", true);
    place.info = ourFolder(trash.get(), "info", true);
    // Something mounted over files/ would make the rename fail: not this trash.
    if (!place || !onMount(place.files.get(), mount))
        return {};
    place.top = std::move(top);
    return place;
}

TrashPlace homeTrash(std::uint64_t mount)
{
    const std::string folder = Trash::homeTrashFolder();
    if (folder.empty())
        return {};
    const auto [dataPath, name] = split(folder);
    const Fd data = openMaking(dataPath, mount);
    if (!data)
        return {};
    return filesAndInfo(ourFolder(data.get(), name.c_str(), ownedByUs(data.get())), mount, {});
}

struct Mount
{
    std::uint64_t id = 0;
    std::string point;
};

// A mount point as the mount table writes it: space, tab, line break and
// backslash as three octal digits after a backslash.
std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// This process's mount table, read with a bound; false when it cannot be
// read whole.
bool readMounts(std::vector<Mount>& out)
{
    const Fd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return false;
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (text.size() + size_t(n) > kMaxMountTable)
            return false;
        text.append(buf, size_t(n));
    }
    // "ID PARENT MAJOR:MINOR ROOT POINT ..."
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        std::string_view fields[5];
        size_t from = 0;
        int count = 0;
        while (count < 5 && from <= line.size()) {
            size_t space = line.find(' ', from);
            if (space == std::string_view::npos)
                space = line.size();
            fields[count++] = line.substr(from, space - from);
            from = space + 1;
        }
        if (count < 5 || fields[0].empty())
            continue;
        Mount m;
        for (const char c : fields[0]) {
            if (c < '0' || c > '9')
                return false;
            m.id = m.id * 10 + std::uint64_t(c - '0');
        }
        m.point = unescape(fields[4]);
        out.push_back(std::move(m));
    }
    return !out.empty();
}

TrashPlace volumeTrash(const std::vector<Mount>& mounts, std::uint64_t mount)
{
    std::string top;
    for (const Mount& m : mounts)
        if (m.id == mount)
            top = m.point;
    if (top.empty() || top.front() != '/')
        return {};
    // The mount point found by its path must be that mount's own top.
    const Fd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Look l;
    if (!topFd || !look(topFd.get(), "", AT_EMPTY_PATH, l) || !l.hasMount || l.mount != mount ||
        !l.mountRoot)
        return {};
    const std::string uid = std::to_string(::geteuid());
    // A shared .Trash with the sticky bit, set up by the system's owner, is
    // there for each user to keep a folder of their own in it.
    const Fd shared(::openat(topFd.get(), ".Trash", kFolderFlags));
    struct stat st
    {
    };
    if (shared && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) && (st.st_uid == 0 || st.st_uid == ::geteuid())) {
        if (TrashPlace place = filesAndInfo(ourFolder(shared.get(), uid.c_str(), true), mount, top))
            return place;
    }
    const std::string own = ".Trash-" + uid;
    return filesAndInfo(ourFolder(topFd.get(), own.c_str(), ownedByUs(topFd.get())), mount, top);
}

// Where a folder open as `fd` lies, as this process sees it.
bool pathOf(int fd, std::string& out)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/')
        return false;
    out.assign(buf, size_t(n));
    return true;
}

bool holdsAMount(const std::vector<Mount>& mounts, const std::string& folder)
{
    const std::string below = folder == "/" ? folder : folder + '/';
    for (const Mount& m : mounts)
        if (m.point.size() > below.size() && m.point.compare(0, below.size(), below) == 0)
            return true;
    return false;
}

// The name the item takes in the trash: its own, cut (at a character's
// start) to leave room for a number and the info file's suffix.
std::string trashName(const std::string& name, int attempt)
{
    std::string base = name;
    const size_t room = kMaxName - kInfoSuffix.size() - 18;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 1 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    if (attempt == 0)
        return base;
    char suffix[24];
    if (attempt < 99)
        std::snprintf(suffix, sizeof suffix, ".%d", attempt + 1);
    else
        std::snprintf(suffix, sizeof suffix, ".%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return base + suffix;
}

std::string trashInfo(const std::string& path)
{
    const QByteArray encoded =
        QByteArray::fromRawData(path.data(), qsizetype(path.size())).toPercentEncoding("/");
    char date[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encoded.toStdString() + "\nDeletionDate=" + date + '\n';
}

// Writes the info file, then renames the item beside it, under the first
// free name; the info file goes again when the item does not follow.
Trash::Outcome place(int parent, const std::string& name, const Trash::Identity& recorded,
                     const TrashPlace& trash, const std::string& pathValue)
{
    const std::string info = trashInfo(pathValue);
    for (int attempt = 0; attempt < kMaxNames; ++attempt) {
        const std::string inTrash = trashName(name, attempt);
        const std::string infoName = inTrash + std::string(kInfoSuffix);
        Fd infoFd(::openat(trash.info.get(), infoName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFd) {
            if (errno == EEXIST)
                continue;
            return Trash::Outcome::Kept;
        }
        const bool written = writeAll(infoFd.get(), info);
        infoFd.reset();
        if (!written) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return Trash::Outcome::Kept;
        }
        if (::renameat2(parent, name.c_str(), trash.files.get(), inTrash.c_str(),
                        RENAME_NOREPLACE) != 0) {
            const int err = errno;
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            if (err == EEXIST)
                continue;
            return err == ENOENT ? Trash::Outcome::Absent : Trash::Outcome::Kept;
        }
        Look arrived;
        if (look(trash.files.get(), inTrash.c_str(), AT_SYMLINK_NOFOLLOW, arrived) &&
            isRecorded(trash.files.get(), inTrash.c_str(), arrived.id, recorded))
            return Trash::Outcome::Moved;
        // Something else took the item's name between the check and the
        // rename: it goes back where it was, as it was.
        if (::renameat2(trash.files.get(), inTrash.c_str(), parent, name.c_str(),
                        RENAME_NOREPLACE) == 0)
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        return Trash::Outcome::Kept;
    }
    return Trash::Outcome::Kept;
}

// Folders below a removed one are held open all the way down; a tree deeper
// than this is left (its top stays too).
constexpr int kMaxRemovalDepth = 200;

// Whether `l`, found in a folder being emptied, lies on that folder's own
// mount, and is not the top of another one.
bool sameMount(const Look& l, const Look& top)
{
    return l.hasMount && l.mount == top.mount && l.id.dev == top.id.dev && !l.mountRoot;
}

// Empties the folder open as `dirFd` (which `top`'s mount holds); false when
// anything stays in it.
bool emptyFolder(int dirFd, const Look& top, int depth, const std::atomic<bool>& stop)
{
    if (depth > kMaxRemovalDepth)
        return false;
    std::vector<std::string> names;
    {
        const int again = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = again >= 0 ? ::fdopendir(again) : nullptr;
        if (!dir) {
            if (again >= 0)
                ::close(again);
            return false;
        }
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view n(d->d_name);
            if (n != "." && n != "..")
                names.emplace_back(n);
        }
        ::closedir(dir);
    }
    bool whole = true;
    for (const std::string& name : names) {
        if (stop.load())
            return false;
        Look entry;
        if (!look(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, entry)) {
            whole = whole && errno == ENOENT;
            continue;
        }
        if (!sameMount(entry, top)) {
            whole = false;
            continue;
        }
        if (S_ISDIR(entry.mode)) {
            const Fd sub(::openat(dirFd, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            Look opened;
            if (!sub || !look(sub.get(), "", AT_EMPTY_PATH, opened) ||
                opened.id.ino != entry.id.ino || !sameMount(opened, top) ||
                !emptyFolder(sub.get(), top, depth + 1, stop)) {
                whole = false;
                continue;
            }
        }
        // A link goes as a link; a folder only once empty.
        if (::unlinkat(dirFd, name.c_str(), S_ISDIR(entry.mode) ? AT_REMOVEDIR : 0) != 0 &&
            errno != ENOENT)
            whole = false;
    }
    return whole;
}

} // namespace

Trash::Removal Trash::removeIfStill(int parentFd, const std::string& name, const Identity& recorded,
                                    int heldFd, const std::atomic<bool>& stop)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Removal::Kept;
    Look folder;
    Look item;
    if (!look(parentFd, "", AT_EMPTY_PATH, folder) || !folder.hasMount)
        return Removal::Kept;
    if (!look(parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW, item))
        return errno == ENOENT ? Removal::Absent : Removal::Kept;
    struct stat held
    {
    };
    const bool pinned = heldFd >= 0 && ::fstat(heldFd, &held) == 0 && held.st_dev == recorded.dev &&
                        held.st_ino == recorded.ino;
    if (heldFd >= 0 && !pinned)
        return Removal::Kept;
    // What is mounted at the name is not what was made, even when it is the
    // very folder bound there again.
    if (!isRecorded(parentFd, name.c_str(), item.id, recorded, pinned) || !item.hasMount ||
        item.mount != folder.mount || item.mountRoot)
        return Removal::Kept;
    if (item.id.kind == 'f') {
        if (::unlinkat(parentFd, name.c_str(), 0) == 0)
            return Removal::Removed;
        return errno == ENOENT ? Removal::Absent : Removal::Kept;
    }
    // A folder with a mount anywhere below stays whole: the mount table is
    // read first, and each entry is checked again on the way down.
    std::string where;
    std::vector<Mount> mounts;
    if (!pathOf(parentFd, where) || !readMounts(mounts) || holdsAMount(mounts, join(where, name)))
        return Removal::Kept;
    const Fd dir(::openat(parentFd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    Look opened;
    if (!dir || !look(dir.get(), "", AT_EMPTY_PATH, opened) || opened.id.dev != item.id.dev ||
        opened.id.ino != item.id.ino || opened.mount != item.mount)
        return Removal::Kept;
    if (!emptyFolder(dir.get(), opened, 0, stop))
        return stop.load() ? Removal::Stopped : Removal::Kept;
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0)
        return Removal::Removed;
    return errno == ENOENT ? Removal::Absent : Removal::Kept;
}

bool Trash::identify(int dirFd, const char* name, Identity& out)
{
    Look l;
    if (!look(dirFd, name, AT_SYMLINK_NOFOLLOW, l))
        return false;
    out = l.id;
    out.generation = generationOf(dirFd, name, l.id);
    return true;
}

std::string Trash::homeTrashFolder()
{
    // The effective user's own data folder: never one of another user's
    // that the environment names (root started with a user's HOME).
    const QByteArray data = FileName::encode(Paths::dataHome());
    if (!data.startsWith('/'))
        return {};
    return join(data.toStdString(), "Trash");
}

Trash::Outcome Trash::moveIfStill(const std::string& absolutePath, const Identity& recorded)
{
    const auto [parentPath, name] = split(absolutePath);
    if (parentPath.empty() || parentPath.front() != '/' || name.empty() || name == "." ||
        name == "..")
        return Outcome::Kept;
    // The parent is opened once; all that follows works from it. Its last
    // component is not followed when it is a link.
    const Fd parent(::open(parentPath.c_str(), kFolderFlags));
    if (!parent)
        return errno == ENOENT ? Outcome::Absent : Outcome::Kept;
    Look folder;
    Look item;
    if (!look(parent.get(), "", AT_EMPTY_PATH, folder) || !folder.hasMount)
        return Outcome::Kept;
    if (!look(parent.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, item))
        return errno == ENOENT ? Outcome::Absent : Outcome::Kept;
    // A mount point is never moved: what is mounted is not what was made.
    if (!isRecorded(parent.get(), name.c_str(), item.id, recorded) || !item.hasMount ||
        item.mount != folder.mount)
        return Outcome::Kept;
    std::string where;
    std::vector<Mount> mounts;
    if (!pathOf(parent.get(), where) || !readMounts(mounts))
        return Outcome::Kept;
    const std::string itemPath = join(where, name);
    // A folder with something mounted inside stays: in the trash, emptying
    // it would reach into what is mounted there.
    if (item.id.kind == 'd' && holdsAMount(mounts, itemPath))
        return Outcome::Kept;
    TrashPlace trash = homeTrash(item.mount);
    if (!trash)
        trash = volumeTrash(mounts, item.mount);
    if (!trash)
        return Outcome::Kept;
    std::string pathValue = itemPath;
    if (!trash.top.empty()) {
        const std::string below = trash.top == "/" ? trash.top : trash.top + '/';
        if (itemPath.compare(0, below.size(), below) == 0)
            pathValue = itemPath.substr(below.size());
    }
    return place(parent.get(), name, recorded, trash, pathValue);
}
