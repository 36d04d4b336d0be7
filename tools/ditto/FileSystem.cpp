// SPDX-License-Identifier: MIT
#include "FileSystem.h"

#include "Ditto.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

namespace ditto {

std::string stripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Folder part of a path without trailing slashes, "." for a bare name.
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& dir, std::string_view name)
{
    std::string out = dir;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

ssize_t readSome(int fd, void* buf, size_t len)
{
    for (;;) {
        checkInterrupted();
        const ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool writeAll(int fd, const char* buf, size_t len)
{
    while (len > 0) {
        checkInterrupted();
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void EarlyWriteback::wrote(size_t bytes)
{
    constexpr size_t Step = 8u << 20;
    m_unsent += bytes;
    if (m_unsent < Step)
        return;
    m_unsent = 0;
    // Only starts the writing, of the pages not on their way yet; a file
    // system that cannot is left to the fsync.
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::string readLinkAt(int dirFd, const char* name, off_t hint)
{
    size_t size = hint > 0 ? static_cast<size_t>(hint) + 1 : 256;
    for (;;) {
        std::string target(size, '\0');
        const ssize_t n = ::readlinkat(dirFd, name, target.data(), size);
        if (n < 0)
            unreadable(errno);
        if (static_cast<size_t>(n) < size) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        size *= 2;
    }
}

std::vector<std::string> sortedNames(int dirFd)
{
    const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        unreadable(errno);
    DIR* dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(dupFd);
        unreadable(err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                unreadable(errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(int dirFd, const char* name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // Best effort: the opening below tells whether the folder can be read.
        [[maybe_unused]] const int madeReadable = ::fchmodat(dirFd, name, S_IRWXU, 0);
        Fd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0) {
            try {
                for (const auto& child : sortedNames(fd.get()))
                    removeTree(fd.get(), child.c_str());
            } catch (const Unreadable&) {
                // Remove what we can; the caller reports the original failure.
            }
        }
        ::unlinkat(dirFd, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(dirFd, name, 0);
    }
}

Temporary g_temporary;

void publish(const std::string& from, const std::string& to, bool isDirectory)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        fail(to, errno);

    // The file system cannot rename exclusively. A hard link is exclusive too.
    if (!isDirectory) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            fail(to, errno);
    }
    // Last resort for file systems with neither: a plain rename still refuses
    // to replace a non-empty folder or to put a folder over a file, so only an
    // item created in the instant between these two calls could be replaced.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        fail(to, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail(to, errno);
}

void requireAbsent(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        fail(path, EEXIST);
    if (errno != ENOENT)
        fail(path, errno);
}

void drain(int fd, off_t size, std::vector<char>& buffer)
{
    for (;;) {
        const size_t want =
            size < 0
                ? buffer.size()
                : static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(buffer.size())));
        if (want == 0)
            return;
        const ssize_t n = readSome(fd, buffer.data(), want);
        if (n < 0)
            unreadable(errno);
        if (n == 0) {
            if (size > 0)
                unreadable("file shrank while being read");
            return;
        }
        if (size > 0)
            size -= n;
    }
}

} // namespace ditto
