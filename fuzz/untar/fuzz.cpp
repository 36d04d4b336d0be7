// SPDX-License-Identifier: MIT
// untar itself over any bytes: its own main (compiled in, renamed), given
// the bytes as an archive file in a private folder, lists it (-t -f FILE),
// then expands it into a folder beside it (-C DIR -f FILE), again with a
// password when it asks for one. The kind is told from the data as in any
// run, so every reader is reached, zip's parallel one too (two workers,
// whatever the machine). The parallel decompressors are kept off PATH so
// that everything stays in this process.
//
// After each run the limits untar keeps to are checked: nothing is made
// beside DIR, nothing is linked to the archive, and in DIR there is no
// special file, no set-ID or sticky bit and no folder its owner cannot use;
// an expansion prints one line per entry, as many as the listing has names
// when both read the archive through.
//
// What an input can make is bounded: no file grows beyond FileLimit (the
// write fails instead); libFuzzer's -rss_limit_mb and -timeout bound the
// rest. Run it with -close_fd_mask=3, as ctest does: untar's output is
// caught in files, and libFuzzer's and the sanitizers' reports then go to
// a standard error of their own.
#include "protocol/ToolProtocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int untar_main(int argc, char** argv);

namespace {

constexpr rlim_t FileLimit = 1 << 20;
constexpr const char* Password = "password";

std::string root;    // the private folder: bin/, archive, out/
std::string archive; // the input, as a file
std::string out;     // what it is expanded into
std::string fifo;    // where the password comes from
std::string outCaught;
std::string errCaught;
int startFolder = -1;

// Removes everything below the folder `fd` (which it closes), from the
// opened folder down, never following a link; false if something stays.
bool emptyFolder(int fd)
{
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && emptyFolder(sub) && ok;
            ok = ::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(::dirfd(d), name.c_str(), 0) == 0 && ok;
        }
    }
    ::closedir(d);
    return ok;
}

bool removeBelow(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && emptyFolder(fd);
}

void removeRoot()
{
    if (!root.empty() && removeBelow(root))
        ::rmdir(root.c_str());
}

// The names in the folder `path`, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Whether everything below the folder `fd` (which it closes) is what
// untar may make: files, folders its owner can use, symbolic links; no
// set-ID or sticky bits.
bool tame(int fd)
{
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
            ok = false;
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ok = false;
            const int sub =
                ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && tame(sub) && ok;
        } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

// What a run of untar said.
struct Run
{
    int status = 0;
    std::string out; // standard output
    std::string err; // standard error
};

std::string readBack(int fd)
{
    std::string text;
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs untar's main with `args`, its standard output and error caught in
// files beside the archive (whole while under FileLimit).
Run untar(std::vector<std::string> args)
{
    args.insert(args.begin(), "untar");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    const int outFile = ::open(outCaught.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFile = ::open(errCaught.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (savedOut < 0 || savedErr < 0 || outFile < 0 || errFile < 0 ||
        ::dup2(outFile, STDOUT_FILENO) < 0 || ::dup2(errFile, STDERR_FILENO) < 0)
        std::abort();
    Run run{untar_main(static_cast<int>(args.size()), argv.data()), {}, {}};
    std::fflush(stdout);
    std::fflush(stderr);
    if (::dup2(savedOut, STDOUT_FILENO) < 0 || ::dup2(savedErr, STDERR_FILENO) < 0)
        std::abort();
    ::close(savedOut);
    ::close(savedErr);
    run.out = readBack(outFile);
    run.err = readBack(errFile);
    ::close(outFile);
    ::close(errFile);
    // An expansion works from DIR.
    if (::fchdir(startFolder) != 0)
        std::abort();
    if (run.status != 0 && run.status != tool::ExitFailure && run.status != tool::ExitSkipped &&
        run.status != tool::ExitPassword)
        std::abort();
    return run;
}

size_t linesIn(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether every line of an expansion is an entry's "x PATH" or a complaint.
bool expansionLines(const std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        return false;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        if (text.compare(at, 2, "x ") != 0 && text.compare(at, 7, "untar: ") != 0)
            return false;
    return true;
}

// Expands the archive into a new `out`, with the password when asked to;
// then checks what is there and removes it.
Run expand(bool withPassword)
{
    if (::mkdir(out.c_str(), 0700) != 0)
        std::abort();
    Run run;
    if (withPassword) {
        // The pipe holds the line before untar opens it, as the caller's does.
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            std::abort();
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const std::string line = std::string(Password) + '\n';
        if (writer < 0 ||
            ::write(writer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
        run = untar({"-C", out, "-f", archive, "--passphrase-from", fifo});
        ::close(writer);
        ::unlink(fifo.c_str());
    } else {
        run = untar({"-C", out, "-f", archive});
    }
    std::vector<std::string> beside = namesIn(root);
    std::sort(beside.begin(), beside.end());
    struct stat st
    {
    };
    if (beside != std::vector<std::string>{"archive", "bin", "out", "stderr", "stdout"} ||
        !namesIn(root + "/bin").empty() || ::lstat(archive.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink != 1)
        std::abort();
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !tame(fd))
        std::abort();
    if (!removeBelow(out) || ::rmdir(out.c_str()) != 0)
        std::abort();
    // An expansion prints nothing on standard output, and one line per
    // entry on standard error.
    if (!run.out.empty() || (run.err.size() < FileLimit && !expansionLines(run.err)))
        std::abort();
    return run;
}

bool writeArchive(const std::uint8_t* data, size_t size)
{
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrel-fuzz-untar-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    root = pattern;
    archive = root + "/archive";
    out = root + "/out";
    fifo = root + "/password";
    outCaught = root + "/stdout";
    errCaught = root + "/stderr";
    std::atexit(removeRoot);
    // An empty PATH folder: no decompressor of ours is found, and nothing
    // else either.
    const std::string bin = root + "/bin";
    if (::mkdir(bin.c_str(), 0700) != 0 || ::setenv("PATH", bin.c_str(), 1) != 0 ||
        ::setenv("TAVREL_UNTAR_WORKERS", "2", 1) != 0)
        std::abort();
    startFolder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (startFolder < 0)
        std::abort();
    // A file that would grow beyond the limit fails to be written (SIGXFSZ
    // is ignored on the first input: libFuzzer handles it after this).
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? FileLimit : std::min(limit.rlim_max, FileLimit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool quietLimit = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    if (!quietLimit)
        std::abort();
    if (!writeArchive(data, size))
        std::abort();
    const Run listing = untar({"-t", "-f", archive});
    Run expansion = expand(false);
    if (expansion.status == tool::ExitPassword)
        expansion = expand(true);
    // A listing that read the archive through names each entry an
    // expansion that read it through tells of.
    const bool listed = listing.status == 0;
    const bool expanded = expansion.status == 0 || expansion.status == tool::ExitSkipped;
    const bool whole = listing.out.size() < FileLimit && expansion.err.size() < FileLimit;
    if (listed && expanded && whole && linesIn(listing.out) != linesIn(expansion.err))
        std::abort();
    return 0;
}
