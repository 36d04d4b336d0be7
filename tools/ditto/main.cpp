// ditto: copies a file or folder tree, or stores it in an archive: PKZip
// (-c -k), or tar compressed with compress, gzip or bzip2 (-c -t FILTER).
//
// Tavrel runs this in shell sessions and reads two things back: the exit
// status, and the number of lines printed. Every item of the tree gives
// exactly one line: with -V its name on standard output once it is done, or
// instead a complaint on standard error ("ditto: NAME: reason") when it could
// not be read or was skipped, so that the count matches the items that
// `find SRC -xdev` lists whatever happens to them.
//
// Exit status: 0 when everything was stored; 3 when the result was written
// but special files (pipes, sockets, device nodes) inside the tree were left
// out; 1 when something could not be read or written, in which case no
// result is left at all; 2 for a usage error.
//
// The result never appears half-written: both the copy and the archive are
// built under a private temporary name beside the destination and moved into
// place only once complete, and never over something that exists.
//
// Both kinds of archive are made by the same walk with the same rules and
// the same lines; only the writer's format differs.
//
// gzip and bzip2 are compressed by pigz and lbzip2, at the levels of
// libarchive's own compressors, when they are on PATH, so that every core
// works on them; without them libarchive compresses on one core. The result
// is a standard stream either way, and so are the rules: a compressor that
// fails fails the run, and a run stopped by a signal waits for its
// compressor to end before it ends itself.

#include "../common/ToolLines.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BlockSize = 64 * 1024;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitSkipped = 3;

constexpr const char* NotStorable = "not a regular file, folder or link";

const char* const UsageText =
    "usage: ditto [-V] [-X] [--rsrc] [--] SRC DST\n"
    "       ditto -c -k [-V] [-X] [--rsrc] [--] SRC ARCHIVE\n"
    "       ditto -c -t compress|gzip|bzip2 [-V] [-X] [--rsrc] [--] SRC ARCHIVE\n";

volatile std::sig_atomic_t g_signal = 0;

extern "C" void onSignal(int sig)
{
    g_signal = sig;
}

// A failure that ends the run: printed as "ditto: <what>: <why>".
struct Failure
{
    std::string what;
    std::string why;
};

// A source item that could not be read (gone, unreadable, changed under us).
// The walk reports it and goes on, so that one run names every such item;
// the result is then not kept.
struct Unreadable
{
    std::string why;
};

// Thrown when a termination signal arrived, so that the temporary output is
// removed before the process dies of that signal.
struct Interrupted
{
};

[[noreturn]] void fail(std::string what, int err)
{
    throw Failure{std::move(what), std::strerror(err)};
}

[[noreturn]] void fail(std::string what, std::string why)
{
    throw Failure{std::move(what), std::move(why)};
}

[[noreturn]] void unreadable(int err)
{
    throw Unreadable{std::strerror(err)};
}

[[noreturn]] void unreadable(std::string why)
{
    throw Unreadable{std::move(why)};
}

void checkInterrupted()
{
    if (g_signal != 0)
        throw Interrupted{};
}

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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads exactly what is there, retrying after signals that are not ours.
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

// Names in a folder, sorted bytewise so that every run visits the tree in the
// same order and prints the same lines.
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

// Removes something we created, without following links, even where the copy
// has already been given read-only permissions.
void removeTree(int dirFd, const char* name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        ::fchmodat(dirFd, name, S_IRWXU, 0);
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

Temporary g_temporary;

// Moves the finished output to its final name, never replacing anything that
// appeared there in the meantime.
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

// What is written: a copy of the tree, or an archive in one of these.
enum class Format { Copy, Zip, TarCompress, TarGzip, TarBzip2 };

// The command that compresses on every core, with the level of libarchive's
// own compressor for that format (gzip 6; bzip2 9, its 900k blocks), or
// null where there is none.
const char* parallelCompressor(Format format)
{
    if (format == Format::TarGzip && tool::onPath("pigz"))
        return "pigz -6";
    if (format == Format::TarBzip2 && tool::onPath("lbzip2"))
        return "lbzip2 -9";
    return nullptr;
}

struct Options
{
    Format format = Format::Copy;
    bool verbose = false;
    bool oneFileSystem = false;
};

bool isTar(Format format)
{
    return format == Format::TarCompress || format == Format::TarGzip || format == Format::TarBzip2;
}

void report(bool verbose, std::string_view storedPath)
{
    if (!verbose)
        return;
    std::string line = tool::escaped(storedPath);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        fail("standard output", errno);
}

// One line on standard error about one item, written in one piece so that it
// never mixes with the -V lines of standard output.
void complain(std::string_view name, std::string_view why)
{
    std::string line = "ditto: ";
    line += tool::escaped(name);
    line += ": ";
    line += tool::escaped(why);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool isStorable(mode_t mode)
{
    return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode);
}

// Reads a file to its end (or exactly `size` bytes when that is not
// negative), to find out whether it can be read at all once the result is
// going to be thrown away anyway.
void drain(int fd, off_t size, std::vector<char>& buffer)
{
    for (;;) {
        const size_t want =
            size < 0 ? buffer.size() : static_cast<size_t>(std::min<off_t>(size, buffer.size()));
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

// One item found by the walk. `rel` is its path below the top item, empty for
// the top item itself; `display` is its source path for messages.
struct Node
{
    int dirFd;
    const char* name;
    std::string display;
    std::string rel;
    struct stat st;
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual void beginDirectory(const Node& node) = 0;
    virtual void endDirectory(const Node& node) = 0;
    virtual void file(const Node& node, int fd) = 0;
    virtual void symlink(const Node& node, const std::string& target) = 0;
    // The temporary output, so that a destination inside the source is not
    // copied into itself.
    virtual bool isOwnOutput(const struct stat& st) const = 0;
    // How an item is named in messages.
    virtual std::string nameOf(const Node& node) const = 0;
    // The result will not be kept: from now on items are only read, to find
    // every one that cannot be, and -V lines still count them.
    virtual void abandon() = 0;
};

class Walker
{
public:
    Walker(const Options& options, Sink& sink) : m_options(options), m_sink(sink) {}

    void run(const std::string& src)
    {
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0)
            fail(src, errno);
        // Skipping would leave nothing to store.
        if (!isStorable(st.st_mode))
            fail(src, NotStorable);
        m_rootDevice = st.st_dev;
        try {
            visit(Node{AT_FDCWD, src.c_str(), src, std::string(), st}, true);
        } catch (const Unreadable& problem) {
            fail(src, problem.why);
        }
    }

    // Items that could not be read; the result must not be kept.
    int failures() const { return m_failures; }
    // Special files left out; the result is complete otherwise.
    int skipped() const { return m_skipped; }

private:
    // Opens the item just examined and makes sure it is still that item, so
    // a name swapped for a link or a pipe meanwhile is never read through.
    Fd openChecked(const Node& node, int flags, bool top)
    {
        // The top item may name a folder through a link with a trailing
        // slash; below it, links are never followed.
        if (!top)
            flags |= O_NOFOLLOW;
        Fd fd(::openat(node.dirFd, node.name, flags | O_CLOEXEC));
        if (fd.get() < 0)
            unreadable(errno);
        struct stat now;
        if (::fstat(fd.get(), &now) != 0)
            unreadable(errno);
        if (!sameFile(now, node.st) || (now.st_mode & S_IFMT) != (node.st.st_mode & S_IFMT))
            unreadable("changed while being read");
        return fd;
    }

    void failed(const Node& node, std::string_view why)
    {
        complain(m_sink.nameOf(node), why);
        if (m_failures++ == 0)
            m_sink.abandon();
    }

    void visitChild(const Node& child)
    {
        if (!isStorable(child.st.st_mode)) {
            complain(m_sink.nameOf(child), std::string("skipped: ") + NotStorable);
            ++m_skipped;
            return;
        }
        try {
            visit(child, false);
        } catch (const Unreadable& problem) {
            failed(child, problem.why);
        }
    }

    void visit(const Node& node, bool top)
    {
        checkInterrupted();
        const mode_t type = node.st.st_mode & S_IFMT;
        if (type == S_IFREG) {
            // Non-blocking, so that a file replaced by a pipe cannot hang us
            // before the check in openChecked notices.
            Fd fd = openChecked(node, O_RDONLY | O_NONBLOCK, top);
            const int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags >= 0)
                ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
            m_sink.file(node, fd.get());
        } else if (type == S_IFLNK) {
            m_sink.symlink(node, readLinkAt(node.dirFd, node.name, node.st.st_size));
        } else {
            Fd fd = openChecked(node, O_RDONLY | O_DIRECTORY, top);
            // A folder on another file system is stored, empty, as
            // `find -xdev` lists it.
            const bool descend = !m_options.oneFileSystem || node.st.st_dev == m_rootDevice;
            // Listed before anything is stored or printed, so that a folder
            // that cannot be listed gives its one line as a complaint.
            const std::vector<std::string> names =
                descend ? sortedNames(fd.get()) : std::vector<std::string>();
            m_sink.beginDirectory(node);
            for (const auto& name : names) {
                Node child{fd.get(),
                           name.c_str(),
                           joined(node.display, name),
                           node.rel.empty() ? name : node.rel + '/' + name,
                           {}};
                // Gone since the folder was listed, or not to be examined:
                // either way it is missing from the result.
                if (::fstatat(fd.get(), name.c_str(), &child.st, AT_SYMLINK_NOFOLLOW) != 0) {
                    failed(child, std::strerror(errno));
                    continue;
                }
                if (m_sink.isOwnOutput(child.st))
                    continue;
                visitChild(child);
            }
            m_sink.endDirectory(node);
        }
    }

    const Options& m_options;
    Sink& m_sink;
    dev_t m_rootDevice = 0;
    int m_failures = 0;
    int m_skipped = 0;
};

// Access and modification times in the form futimens() and utimensat() take.
struct Times
{
    struct timespec times[2];
};

Times timesOf(const struct stat& st)
{
    return Times{{st.st_atim, st.st_mtim}};
}

// Permissions kept on copies: the owner is not kept, so set-user-ID and
// set-group-ID bits would hand the copier's identity to the original owner's
// program; they are dropped, as a plain copy does.
mode_t copiedPermissions(const struct stat& st)
{
    return st.st_mode & (S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO);
}

class CopySink : public Sink
{
public:
    CopySink(const Options& options, std::string dst)
        : m_options(options), m_dst(std::move(dst)), m_parent(parentOf(m_dst)), m_buffer(BlockSize)
    {
    }

    void beginDirectory(const Node& node) override
    {
        const std::string path = destinationOf(node);
        Fd fd;
        if (m_abandoned) {
            // Keeps the stack of open folders in step with the walk.
        } else if (node.rel.empty()) {
            std::string tmpl = joined(m_parent, ".ditto-XXXXXX");
            if (::mkdtemp(tmpl.data()) == nullptr)
                fail(m_dst, errno);
            g_temporary = Temporary{tmpl, true};
            fd = Fd(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0)
                fail(m_dst, errno);
            remember(fd.get());
        } else {
            // Private until finished; the real permissions come last so that a
            // read-only folder can still be filled.
            if (::mkdirat(m_dirs.back().get(), node.name, S_IRWXU) != 0)
                fail(path, errno);
            fd = Fd(::openat(m_dirs.back().get(), node.name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0)
                fail(path, errno);
        }
        m_dirs.push_back(std::move(fd));
        report(m_options.verbose, path);
    }

    void endDirectory(const Node& node) override
    {
        const std::string path = destinationOf(node);
        Fd fd = std::move(m_dirs.back());
        m_dirs.pop_back();
        if (m_abandoned)
            return; // the temporary copy is removed as a whole
        // Times last: creating the entries inside changed them.
        const Times t = timesOf(node.st);
        if (::fchmod(fd.get(), copiedPermissions(node.st)) != 0 ||
            ::futimens(fd.get(), t.times) != 0)
            fail(path, errno);
        fd.reset();
        if (node.rel.empty()) {
            publish(g_temporary.path, m_dst, true);
            g_temporary = Temporary{};
        }
    }

    void file(const Node& node, int in) override
    {
        const std::string path = destinationOf(node);
        if (m_abandoned) {
            drain(in, -1, m_buffer);
            report(m_options.verbose, path);
            return;
        }
        Fd out;
        if (node.rel.empty()) {
            std::string tmpl = joined(m_parent, ".ditto-XXXXXX");
            out = Fd(::mkostemp(tmpl.data(), O_CLOEXEC));
            if (out.get() < 0)
                fail(m_dst, errno);
            g_temporary = Temporary{tmpl, false};
        } else {
            out = Fd(::openat(m_dirs.back().get(), node.name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
            if (out.get() < 0)
                fail(path, errno);
        }
        copyData(in, out.get(), path);
        const Times t = timesOf(node.st);
        if (::fchmod(out.get(), copiedPermissions(node.st)) != 0 ||
            ::futimens(out.get(), t.times) != 0 || out.close() != 0)
            fail(path, errno);
        if (node.rel.empty()) {
            publish(g_temporary.path, m_dst, false);
            g_temporary = Temporary{};
        }
        report(m_options.verbose, path);
    }

    void symlink(const Node& node, const std::string& target) override
    {
        const std::string path = destinationOf(node);
        if (m_abandoned) {
            report(m_options.verbose, path);
            return;
        }
        // Creating a link is exclusive by itself, so the top one needs no
        // temporary name.
        const int dirFd = node.rel.empty() ? AT_FDCWD : m_dirs.back().get();
        const char* name = node.rel.empty() ? m_dst.c_str() : node.name;
        if (::symlinkat(target.c_str(), dirFd, name) != 0)
            fail(path, errno);
        const Times t = timesOf(node.st);
        // Some file systems keep no times on links; that is no reason to fail.
        if (::utimensat(dirFd, name, t.times, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP)
            fail(path, errno);
        report(m_options.verbose, path);
    }

    bool isOwnOutput(const struct stat& st) const override
    {
        return m_haveOutput && sameFile(st, m_output);
    }

    // Problems are about reading, so they name the source.
    std::string nameOf(const Node& node) const override { return node.display; }

    void abandon() override { m_abandoned = true; }

private:
    std::string destinationOf(const Node& node) const
    {
        return node.rel.empty() ? m_dst : joined(m_dst, node.rel);
    }

    void remember(int fd) { m_haveOutput = ::fstat(fd, &m_output) == 0; }

    void copyData(int in, int out, const std::string& to)
    {
        for (;;) {
            const ssize_t n = readSome(in, m_buffer.data(), m_buffer.size());
            if (n < 0)
                unreadable(errno);
            if (n == 0)
                return;
            if (!writeAll(out, m_buffer.data(), static_cast<size_t>(n)))
                fail(to, errno);
        }
    }

    const Options& m_options;
    std::string m_dst;
    std::string m_parent;
    std::vector<Fd> m_dirs;
    std::vector<char> m_buffer;
    struct stat m_output
    {
    };
    bool m_haveOutput = false;
    bool m_abandoned = false;
};

// Whether a name is well-formed UTF-8 (shortest forms, no surrogates, nothing
// beyond U+10FFFF), which is what the zip UTF-8 flag promises to readers.
bool isUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        char32_t cp;
        char32_t least;
        if ((lead & 0xe0) == 0xc0) {
            more = 1;
            cp = lead & 0x1f;
            least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            more = 2;
            cp = lead & 0x0f;
            least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            more = 3;
            cp = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

// How names reach the archive depends on the character type of the thread
// that writes the header.
//
// Zip: libarchive stores names as given and flags a non-ASCII one as UTF-8
// exactly when the character type is UTF-8. Other names must go out
// unflagged (with their bytes unchanged), or readers that trust the flag
// reject the whole archive; so each header is written under the character
// type that makes the flag true.
//
// Tar: a non-ASCII name goes into a pax record, either converted to UTF-8 or,
// when that conversion fails, as raw bytes marked "hdrcharset=BINARY". Readers
// convert the UTF-8 form to their own locale and normalise it on the way
// (a decomposed "e" plus accent comes back as one composed character), so
// only the raw form gives every name back byte for byte, in any locale. Under
// the plain "C" character type every non-ASCII name fails the conversion and
// is stored raw; ASCII names stay in the plain tar header.
class NameEncoding
{
public:
    NameEncoding()
        : m_utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))),
          m_plain(::newlocale(LC_CTYPE_MASK, "C", locale_t(nullptr)))
    {
    }
    NameEncoding(const NameEncoding&) = delete;
    NameEncoding& operator=(const NameEncoding&) = delete;
    ~NameEncoding()
    {
        if (m_utf8 != locale_t(nullptr))
            ::freelocale(m_utf8);
        if (m_plain != locale_t(nullptr))
            ::freelocale(m_plain);
    }

    // Switches this thread for the lifetime of the returned guard.
    class Scope
    {
    public:
        explicit Scope(locale_t locale)
            : m_previous(locale != locale_t(nullptr) ? ::uselocale(locale) : locale_t(nullptr))
        {
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope()
        {
            if (m_previous != locale_t(nullptr))
                ::uselocale(m_previous);
        }

    private:
        locale_t m_previous;
    };

    locale_t localeFor(std::string_view name) const { return isUtf8(name) ? m_utf8 : m_plain; }
    locale_t plain() const { return m_plain; }

private:
    locale_t m_utf8;
    locale_t m_plain;
};

// User and group names for the owner numbers, as tar readers expect them
// beside the numbers; looked up once per number.
class OwnerNames
{
public:
    const std::string& user(uid_t uid)
    {
        auto it = m_users.find(uid);
        if (it == m_users.end())
            it = m_users.emplace(uid, lookUp<passwd>(uid)).first;
        return it->second;
    }

    const std::string& group(gid_t gid)
    {
        auto it = m_groups.find(gid);
        if (it == m_groups.end())
            it = m_groups.emplace(gid, lookUp<struct group>(gid)).first;
        return it->second;
    }

private:
    static int find(uid_t uid, passwd* record, char* buffer, size_t size, passwd** found)
    {
        return ::getpwuid_r(uid, record, buffer, size, found);
    }

    static int find(gid_t gid, struct group* record, char* buffer, size_t size,
                    struct group** found)
    {
        return ::getgrgid_r(gid, record, buffer, size, found);
    }

    static const char* nameIn(const passwd& record) { return record.pw_name; }
    static const char* nameIn(const struct group& record) { return record.gr_name; }

    // Empty when there is no such entry: the number alone is stored then.
    template <typename Record, typename Id> static std::string lookUp(Id id)
    {
        // Entries are small; a database that answers with more than this is
        // not one to wait on.
        constexpr size_t MaxBuffer = 1 << 20;
        std::vector<char> buffer(1024);
        for (;;) {
            Record record;
            Record* found = nullptr;
            const int err = find(id, &record, buffer.data(), buffer.size(), &found);
            if (err == ERANGE && buffer.size() < MaxBuffer) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (err != 0 || found == nullptr || nameIn(record) == nullptr)
                return std::string();
            return nameIn(record);
        }
    }

    std::map<uid_t, std::string> m_users;
    std::map<gid_t, std::string> m_groups;
};

// Writes the walked tree into an archive through libarchive, in the format
// the options name. The archive goes to `out`, the temporary file.
class ArchiveSink : public Sink
{
public:
    ArchiveSink(const Options& options, std::string topName, std::string archivePath, int out)
        : m_options(options), m_tar(isTar(options.format)), m_topName(std::move(topName)),
          m_archivePath(std::move(archivePath)), m_output{out, false}, m_buffer(BlockSize)
    {
        m_haveOutput = ::fstat(out, &m_outputStat) == 0;
    }

    // Apart from the constructor, so that the destructor frees what a
    // failure here leaves.
    void open()
    {
        m_compressor = parallelCompressor(m_options.format);
        if (!tryOpen()) {
            if (m_compressor == nullptr)
                archiveFailed();
            // The compressor is there but cannot be started: libarchive's
            // own does the same work. Nothing was written yet.
            archive_write_free(std::exchange(m_archive, nullptr));
            m_compressor = nullptr;
            if (!tryOpen())
                archiveFailed();
        }
        checkOutput();
    }

    ~ArchiveSink() override
    {
        if (m_archive == nullptr)
            return;
        if (!m_closed) {
            // Unfinished: the closing records go nowhere. Closing is still
            // needed, as only closing gives back the output buffer and the
            // compressor (this libarchive does not free them when an archive
            // is freed unclosed).
            m_output.discard = true;
            archive_write_close(m_archive);
        }
        archive_write_free(m_archive);
    }

    void close()
    {
        m_closed = true;
        // A compressor finishes its last blocks here.
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            archiveFailed();
        checkOutput();
    }

    void beginDirectory(const Node& node) override
    {
        const std::string path = storedPath(node) + '/';
        if (!m_abandoned) {
            Entry entry(path, node.st);
            describe(entry.get(), node.st);
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            writeHeader(entry.get());
            finishEntry();
        }
        report(m_options.verbose, path);
    }

    void endDirectory(const Node&) override {}

    void file(const Node& node, int fd) override
    {
        const std::string path = storedPath(node);
        if (m_abandoned) {
            drain(fd, node.st.st_size, m_buffer);
            report(m_options.verbose, path);
            return;
        }
        Entry entry(path, node.st);
        describe(entry.get(), node.st);
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), node.st.st_size);
        writeHeader(entry.get());

        // Exactly the size announced in the header: a file that grows is
        // stored as it was when examined; one that shrinks cannot be stored
        // consistently and fails the run.
        off_t left = node.st.st_size;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<off_t>(left, BlockSize));
            const ssize_t n = readSome(fd, m_buffer.data(), want);
            if (n < 0)
                unreadable(errno);
            if (n == 0)
                unreadable("file shrank while being read");
            if (archive_write_data(m_archive, m_buffer.data(), static_cast<size_t>(n)) != n)
                archiveFailed();
            checkOutput();
            left -= n;
        }
        finishEntry();
        report(m_options.verbose, path);
    }

    void symlink(const Node& node, const std::string& target) override
    {
        const std::string path = storedPath(node);
        if (!m_abandoned) {
            Entry entry(path, node.st);
            describe(entry.get(), node.st);
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), target.c_str());
            writeHeader(entry.get());
            finishEntry();
        }
        report(m_options.verbose, path);
    }

    bool isOwnOutput(const struct stat& st) const override
    {
        return m_haveOutput && sameFile(st, m_outputStat);
    }

    // Items are named as the archive names them, folders with their slash.
    std::string nameOf(const Node& node) const override
    {
        return S_ISDIR(node.st.st_mode) ? storedPath(node) + '/' : storedPath(node);
    }

    // Nothing more is written; what is already there is discarded with the
    // temporary file.
    void abandon() override
    {
        m_abandoned = true;
        m_output.discard = true;
    }

private:
    struct Output
    {
        int fd;
        bool discard;
        int error = 0; // of the first write that failed
    };

    // A new writer, opened; false when that failed, with the reason in the
    // writer (or no writer for lack of memory).
    bool tryOpen()
    {
        m_archive = archive_write_new();
        if (m_archive == nullptr)
            fail(m_archivePath, ENOMEM);
        // libarchive picks up the character type it converts names from
        // when it first needs it; that must be the one headers are written
        // under.
        const NameEncoding::Scope scope(m_tar ? m_encoding.plain() : locale_t(nullptr));
        // No padding after the end of the archive (or of the compressed
        // stream): nothing reads it, and some checkers warn about it.
        if (setFormat() != ARCHIVE_OK ||
            archive_write_set_bytes_per_block(m_archive, static_cast<int>(BlockSize)) !=
                ARCHIVE_OK ||
            archive_write_set_bytes_in_last_block(m_archive, 1) != ARCHIVE_OK)
            return false;
        // Opening starts the compressor, if any.
        const tool::QuietChild quiet;
        return archive_write_open(m_archive, &m_output, nullptr, writeOutput, nullptr) ==
               ARCHIVE_OK;
    }

    int setFormat()
    {
        switch (m_options.format) {
        case Format::Zip:
            // Deflate for every file; libarchive adds Zip64 records only to
            // entries and archives that need them, so small archives stay
            // readable by older tools.
            if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK)
                return ARCHIVE_FATAL;
            return archive_write_set_options(m_archive, "zip:compression=deflate");
        case Format::TarCompress:
        case Format::TarGzip:
        case Format::TarBzip2:
            break;
        case Format::Copy:
            return ARCHIVE_FATAL;
        }
        // Restricted pax: a plain ustar header for every entry, and a pax
        // record only for what ustar cannot hold (non-ASCII or long names,
        // sizes from 8 GiB on, large owner numbers), so that old readers
        // still read most archives whole.
        if (archive_write_set_format_pax_restricted(m_archive) != ARCHIVE_OK)
            return ARCHIVE_FATAL;
        int result;
        if (m_compressor != nullptr)
            result = archive_write_add_filter_program(m_archive, m_compressor);
        else if (m_options.format == Format::TarCompress)
            result = archive_write_add_filter_compress(m_archive);
        else if (m_options.format == Format::TarGzip)
            result = archive_write_add_filter_gzip(m_archive);
        else
            result = archive_write_add_filter_bzip2(m_archive);
        // A libarchive built without the compression library warns that it
        // runs the command of that name instead; the result is the same.
        return result == ARCHIVE_WARN ? ARCHIVE_OK : result;
    }

    // A failed write is not passed back to libarchive: its compress filter
    // goes on writing past the end of its buffer once the next stage has
    // failed. The error is kept instead, everything after it is dropped, and
    // the sink fails the run as soon as the libarchive call returns.
    static la_ssize_t writeOutput(archive*, void* data, const void* buffer, size_t length)
    {
        auto* output = static_cast<Output*>(data);
        if (output->discard || output->error != 0)
            return static_cast<la_ssize_t>(length);
        for (;;) {
            const ssize_t n = ::write(output->fd, buffer, length);
            if (n >= 0)
                return n;
            if (errno != EINTR) {
                output->error = errno;
                return static_cast<la_ssize_t>(length);
            }
        }
    }

    void checkOutput()
    {
        if (m_output.error != 0)
            fail(m_archivePath, m_output.error);
    }

    class Entry
    {
    public:
        Entry(const std::string& path, const struct stat& st) : m_entry(archive_entry_new())
        {
            if (m_entry == nullptr)
                fail(path, ENOMEM);
            // The on-disk bytes, unchanged; no character set conversion.
            archive_entry_copy_pathname(m_entry, path.c_str());
            archive_entry_set_perm(m_entry, st.st_mode & 07777);
            archive_entry_set_mtime(m_entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            archive_entry_set_uid(m_entry, st.st_uid);
            archive_entry_set_gid(m_entry, st.st_gid);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { archive_entry_free(m_entry); }
        archive_entry* get() const { return m_entry; }

    private:
        archive_entry* m_entry;
    };

    // What only tar keeps besides the owner numbers.
    void describe(archive_entry* entry, const struct stat& st)
    {
        if (!m_tar)
            return;
        const std::string& user = m_owners.user(st.st_uid);
        if (!user.empty())
            archive_entry_copy_uname(entry, user.c_str());
        const std::string& group = m_owners.group(st.st_gid);
        if (!group.empty())
            archive_entry_copy_gname(entry, group.c_str());
    }

    std::string storedPath(const Node& node) const
    {
        return node.rel.empty() ? m_topName : m_topName + '/' + node.rel;
    }

    void writeHeader(archive_entry* entry)
    {
        checkInterrupted();
        int result;
        {
            const NameEncoding::Scope scope(
                m_tar ? m_encoding.plain() : m_encoding.localeFor(archive_entry_pathname(entry)));
            result = archive_write_header(m_archive, entry);
        }
        // The pax writer warns about every name it stores raw, which is how
        // tar names are meant to be stored (see NameEncoding); the entry is
        // complete.
        if (result != ARCHIVE_OK && !(result == ARCHIVE_WARN && m_tar))
            archiveFailed();
        checkOutput();
    }

    void finishEntry()
    {
        if (archive_write_finish_entry(m_archive) != ARCHIVE_OK)
            archiveFailed();
        checkOutput();
    }

    [[noreturn]] void archiveFailed()
    {
        checkOutput();
        // The writes to the archive succeeded, so a failure with the
        // compressor's input or output, or with its exit status, is the
        // compressor's own (libarchive gives them all as I/O errors).
        const int err = archive_errno(m_archive);
        if (m_compressor != nullptr && err == EIO)
            fail(m_archivePath, std::string("the compressor failed (") + m_compressor + ')');
        // libarchive reports system errors with their errno and its own
        // problems with a generic one; only the former say more by strerror.
        const char* text = archive_error_string(m_archive);
        if (err > 0 && err != EILSEQ && err != EINVAL)
            fail(m_archivePath, err);
        fail(m_archivePath, text ? text : "cannot write the archive");
    }

    const Options& m_options;
    const bool m_tar;
    std::string m_topName;
    std::string m_archivePath;
    Output m_output;
    archive* m_archive = nullptr;
    const char* m_compressor = nullptr; // the program run to compress, if any
    std::vector<char> m_buffer;
    NameEncoding m_encoding;
    OwnerNames m_owners;
    struct stat m_outputStat
    {
    };
    bool m_haveOutput = false;
    bool m_closed = false;
    bool m_abandoned = false;
};

// The name the source is stored under: its own last component, also when it
// was given as "." or with trailing slashes.
std::string topNameOf(const std::string& src)
{
    std::string name = baseOf(stripTrailingSlashes(src));
    if (name.empty() || name == "." || name == ".." || name == "/") {
        char* resolved = ::realpath(src.c_str(), nullptr);
        if (resolved == nullptr)
            fail(src, errno);
        name = baseOf(resolved);
        std::free(resolved);
        if (name.empty())
            fail(src, "cannot store the root folder under a name");
    }
    return name;
}

int outcome(const Walker& walker)
{
    if (walker.failures() > 0)
        return ExitFailure;
    return walker.skipped() > 0 ? ExitSkipped : 0;
}

int copyTree(const Options& options, const std::string& src, const std::string& dst)
{
    requireAbsent(dst);
    CopySink sink(options, dst);
    Walker walker(options, sink);
    walker.run(src);
    // After a failure the copy was not moved into place.
    if (walker.failures() > 0)
        g_temporary.discard();
    return outcome(walker);
}

int createArchive(const Options& options, const std::string& src, const std::string& archivePath)
{
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0)
        fail(src, errno);
    const std::string topName = topNameOf(src);
    requireAbsent(archivePath);

    std::string tmpl = joined(parentOf(archivePath), ".ditto-XXXXXX");
    Fd out(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (out.get() < 0)
        fail(archivePath, errno);
    g_temporary = Temporary{tmpl, false};

    int result;
    {
        ArchiveSink sink(options, topName, archivePath, out.get());
        sink.open();
        Walker walker(options, sink);
        walker.run(src);
        result = outcome(walker);
        if (result != ExitFailure)
            sink.close();
    }
    if (result == ExitFailure) {
        // An archive that lacks items is not kept.
        g_temporary.discard();
        return result;
    }

    // An ordinary new file: mkstemp made it private to the owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(out.get(), 0666 & ~mask) != 0 || ::fsync(out.get()) != 0 || out.close() != 0)
        fail(archivePath, errno);
    // Finishing takes a while with a compressor that still works on its
    // last blocks; a signal meanwhile stops the run all the same.
    checkInterrupted();
    publish(g_temporary.path, archivePath, false);
    g_temporary = Temporary{};
    return result;
}

void installSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    // A reader that went away shows up as a write error on standard output.
    std::signal(SIGPIPE, SIG_IGN);
}

// Deep trees keep one folder open per level, on each side when copying.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// libarchive sets up and frees a compressor of a few hundred KiB for every
// entry; without this the C library hands that memory back to the kernel
// each time, which dominated the run time for many small files.
void keepFreedMemory()
{
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

// Ends the process by the signal that stopped the run, as if it had not
// been caught, once the temporary output is gone.
int dieOfSignal()
{
    const int sig = g_signal;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;
}

int usage(const char* problem, const char* arg)
{
    if (arg != nullptr)
        std::fprintf(stderr, "ditto: %s: %s\n", tool::escaped(arg).c_str(), problem);
    else
        std::fprintf(stderr, "ditto: %s\n", problem);
    std::fputs(UsageText, stderr);
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Messages in the user's language. Names are stored as they are on
    // disk whatever the locale (see NameEncoding).
    std::setlocale(LC_ALL, "");

    Options options;
    bool create = false;
    bool pkzip = false;
    const char* filter = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--rsrc")
            continue; // permissions, times and links are always kept
        if (arg == "--help") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break;
        if (arg[1] == '-')
            return usage("unknown option", argv[i]);
        for (size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 't':
                // Takes a value: the rest of this word, or the next one.
                if (k + 1 < arg.size())
                    filter = argv[i] + k + 1;
                else if (i + 1 < argc)
                    filter = argv[++i];
                else
                    return usage("-t needs compress, gzip or bzip2", nullptr);
                k = arg.size();
                break;
            case 'c':
                create = true;
                break;
            case 'k':
                pkzip = true;
                break;
            case 'V':
                options.verbose = true;
                break;
            case 'X':
                options.oneFileSystem = true;
                break;
            default:
                return usage("unknown option", argv[i]);
            }
        }
    }
    if (argc - i != 2)
        return usage("expected a source and a destination", nullptr);
    if (pkzip && filter != nullptr)
        return usage("-k and -t name two formats: give one", nullptr);
    if (create != (pkzip || filter != nullptr))
        return usage("-c makes an archive: it needs -k or -t, and they need it", nullptr);
    if (pkzip) {
        options.format = Format::Zip;
    } else if (filter != nullptr) {
        const std::string_view name = filter;
        if (name == "compress")
            options.format = Format::TarCompress;
        else if (name == "gzip")
            options.format = Format::TarGzip;
        else if (name == "bzip2")
            options.format = Format::TarBzip2;
        else
            return usage("unknown compression, expected compress, gzip or bzip2", filter);
    }

    const std::string src = argv[i];
    const std::string dst = stripTrailingSlashes(argv[i + 1]);
    if (src.empty())
        return usage("empty source name", nullptr);
    if (dst.empty())
        return usage("empty destination name", nullptr);

    installSignalHandlers();
    raiseOpenFileLimit();
    keepFreedMemory();

    int status = 0;
    try {
        status = options.format == Format::Copy ? copyTree(options, src, dst)
                                                : createArchive(options, src, dst);
    } catch (const Failure& failure) {
        g_temporary.discard();
        // A signal sent to the whole process group ends the compressor too,
        // which then fails the run; the signal is what stopped it.
        if (g_signal != 0)
            return dieOfSignal();
        std::fprintf(stderr, "ditto: %s: %s\n", tool::escaped(failure.what).c_str(),
                     tool::escaped(failure.why).c_str());
        return ExitFailure;
    } catch (const Interrupted&) {
        g_temporary.discard();
        return dieOfSignal();
    }
    return status;
}
