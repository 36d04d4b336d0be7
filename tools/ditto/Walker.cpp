// SPDX-License-Identifier: MIT
#include "Walker.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>

namespace ditto {

namespace {

bool isStorable(mode_t mode)
{
    return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode);
}

} // namespace

void Walker::run(const std::string& src)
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

int Walker::outcome() const
{
    if (m_failures > 0)
        return tool::ExitFailure;
    return m_skipped > 0 ? tool::ExitSkipped : tool::ExitOk;
}

// Opens the item just examined and makes sure it is still that item, so
// a name swapped for a link or a pipe meanwhile is never read through.
Fd Walker::openChecked(const Node& node, int flags, bool top)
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

void Walker::failed(const Node& node, std::string_view why)
{
    complain(m_sink.nameOf(node), why);
    if (m_failures++ == 0)
        m_sink.abandon();
}

void Walker::visitChild(const Node& child)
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

void Walker::visit(const Node& node, bool top)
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

} // namespace ditto
