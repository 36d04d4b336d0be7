// SPDX-License-Identifier: MIT
#pragma once

// File-system helpers: descriptors that close themselves, path parts,
// reads and writes that survive signals, sorted folder listings, and the
// temporary output that becomes the result only once it is complete.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ditto {

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closing can report a late write error (e.g. on network file systems).
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd = -1;
};

std::string stripTrailingSlashes(std::string path);
// Folder part of a path without trailing slashes, "." for a bare name.
std::string parentOf(const std::string& path);
std::string baseOf(const std::string& path);
std::string joined(const std::string& dir, std::string_view name);

inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads exactly what is there, retrying after signals that are not ours.
ssize_t readSome(int fd, void* buf, size_t len);
bool writeAll(int fd, const char* buf, size_t len);

// Has the disk start on an archive's written pages every few megabytes, so
// that the fsync before the archive is put in place waits for the last of
// them only, not for all of it. `fd` is the archive file; what is counted may
// be what went into it or, where a compressor writes it, what went into the
// compressor.
class EarlyWriteback
{
public:
    explicit EarlyWriteback(int fd) : m_fd(fd) {}
    void wrote(size_t bytes);

private:
    int m_fd;
    size_t m_unsent = 0;
};

std::string readLinkAt(int dirFd, const char* name, off_t hint);

// Names in a folder, sorted bytewise so that every run visits the tree in the
// same order and prints the same lines.
std::vector<std::string> sortedNames(int dirFd);

// Removes something we created, without following links, even where the copy
// has already been given read-only permissions.
void removeTree(int dirFd, const char* name);

// The temporary output, removed again unless it was moved into place.
struct Temporary
{
    std::string path;
    bool isDirectory = false;

    void discard()
    {
        if (!path.empty())
            removeTree(AT_FDCWD, path.c_str());
        path.clear();
    }
};

// The one temporary output of the run, removed on every way out but success.
extern Temporary g_temporary;

// Moves the finished output to its final name, never replacing anything that
// appeared there in the meantime.
void publish(const std::string& from, const std::string& to, bool isDirectory);

void requireAbsent(const std::string& path);

// Reads a file to its end (or exactly `size` bytes when that is not
// negative), to find out whether it can be read at all once the result is
// going to be thrown away anyway.
void drain(int fd, off_t size, std::vector<char>& buffer);

} // namespace ditto
