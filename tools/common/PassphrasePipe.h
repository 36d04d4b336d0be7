// SPDX-License-Identifier: MIT
#pragma once

// How ditto and untar take a password from the program: one line from a
// named pipe in its private folder, written there before the tool starts,
// so that it is never on a command line, in the environment or in a file.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

// A password is one line; longer input is refused rather than cut.
inline constexpr size_t MaxPassphrase = 1024;
// The caller writes the password before it starts us: this is only how long
// a slow system may take to hand it over.
inline constexpr int PassphraseWaitMs = 5000;

// Reads one line, the password, from the named pipe `pipe` into `line`;
// empty, or the complaint. Never waits longer than PassphraseWaitMs, also
// for a writer that keeps the pipe open and writes nothing; only a named
// pipe is read. The password is used as a C string: a line that holds a NUL
// is refused, rather than taken as the part before it.
inline std::string readPassphrase(const char* pipe, char (&line)[MaxPassphrase + 1])
{
    const int fd = ::open(pipe, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return "not a named pipe";
    }
    size_t size = 0;
    bool whole = false;
    int waited = 0;
    std::string why;
    while (!whole && why.empty()) {
        // The whole of `line` is read into: a password of MaxPassphrase
        // bytes leaves room for its newline.
        const ssize_t n = ::read(fd, line + size, sizeof line - size);
        if (n > 0) {
            const char* end =
                static_cast<const char*>(std::memchr(line + size, '\n', static_cast<size_t>(n)));
            size += static_cast<size_t>(n);
            if (end != nullptr) {
                size = static_cast<size_t>(end - line);
                whole = true;
            } else if (size == sizeof line) {
                why = "the password is too long";
            }
        } else if (n == 0) {
            // Every writer is gone: what came is the password.
            whole = size > 0;
            if (!whole)
                why = "no password was given";
        } else if (errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            constexpr int Step = 100;
            if (waited >= PassphraseWaitMs)
                why = "no password came in time";
            else if (::poll(&p, 1, Step) == 0)
                waited += Step;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
        }
    }
    ::close(fd);
    if (why.empty() && std::memchr(line, '\0', size) != nullptr)
        why = "the password holds a NUL byte";
    // What came after the line is wiped with the rest at the end.
    line[std::min(size, sizeof line - 1)] = '\0';
    return why;
}

// The password, cleared from memory when the run ends (a library given it
// may keep copies of its own).
struct Passphrase
{
    char line[MaxPassphrase + 1] = {};
    Passphrase() = default;
    Passphrase(const Passphrase&) = delete;
    Passphrase& operator=(const Passphrase&) = delete;
    ~Passphrase() { explicit_bzero(line, sizeof line); }
};

} // namespace tool
