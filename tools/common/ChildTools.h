// SPDX-License-Identifier: MIT
#pragma once

// What ditto and untar share about the helper programs they may start: a
// compressor or decompressor that works on every core.

#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

// The program that running `name` would start, searching PATH as the
// spawning of a decompressor does, or empty when there is none.
inline std::string pathOf(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (;;) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string file = (dir.empty() ? std::string(".") : std::string(dir)) + '/' + name;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0)
            return file;
        if (colon == std::string_view::npos)
            return std::string();
        dirs.remove_prefix(colon + 1);
    }
}

// Whether running `name` would find a program.
inline bool onPath(const char* name)
{
    return !pathOf(name).empty();
}

// A compressor's or decompressor's own messages would add lines to ours,
// which are counted one per item: while one is started, standard error goes
// nowhere. What went wrong reaches the user through its exit status instead.
class QuietChild
{
public:
    QuietChild() : m_saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    QuietChild(const QuietChild&) = delete;
    QuietChild& operator=(const QuietChild&) = delete;
    ~QuietChild()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
    }

private:
    int m_saved;
};

} // namespace tool
