// SPDX-License-Identifier: MIT
#pragma once

// The walk over the source tree: every item once, folders before their
// contents, names sorted bytewise, links never followed below the top item.
// What becomes of each item is up to a Sink: a copy or an archive is made
// by the same walk with the same rules and the same lines.

#include "Ditto.h"
#include "FileSystem.h"

#include <string>

#include <sys/stat.h>

namespace ditto {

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

    void run(const std::string& src);

    // Items that could not be read; the result must not be kept.
    int failures() const { return m_failures; }
    // Special files left out; the result is complete otherwise.
    int skipped() const { return m_skipped; }
    // The exit status the walk calls for.
    int outcome() const;

private:
    Fd openChecked(const Node& node, int flags, bool top);
    void failed(const Node& node, std::string_view why);
    void visitChild(const Node& child);
    void visit(const Node& node, bool top);

    const Options& m_options;
    Sink& m_sink;
    dev_t m_rootDevice = 0;
    int m_failures = 0;
    int m_skipped = 0;
};

} // namespace ditto
