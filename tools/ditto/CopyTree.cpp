// SPDX-License-Identifier: MIT
#include "CopyTree.h"

#include "FileSystem.h"
#include "Walker.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace ditto {

namespace {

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

} // namespace

int copyTree(const Options& options, const std::string& src, const std::string& dst)
{
    requireAbsent(dst);
    CopySink sink(options, dst);
    Walker walker(options, sink);
    walker.run(src);
    // After a failure the copy was not moved into place.
    if (walker.failures() > 0)
        g_temporary.discard();
    return walker.outcome();
}

} // namespace ditto
