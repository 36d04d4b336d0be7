// SPDX-License-Identifier: MIT
#pragma once

// What every part of ditto shares: the options of a run, how it ends, and
// the lines it prints. Its exit statuses are the tools' own
// (protocol/ToolProtocol.h): 3 when special files inside the tree were
// left out; 1 when no result is left at all.
//
// Tavrel runs ditto in shell sessions and reads two things back: the exit
// status, and the number of lines printed. Every item of the tree gives
// exactly one line: with -V its name on standard output once it is done, or
// instead a complaint on standard error ("ditto: NAME: reason") when it could
// not be read or was skipped, so that the count matches the items that
// `find SRC -xdev` lists whatever happens to them.

#include "protocol/ToolProtocol.h"

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

namespace ditto {

constexpr size_t BlockSize = 64 * 1024;

constexpr const char* NotStorable = "not a regular file, folder or link";

// What is written: a copy of the tree, or an archive in one of these.
enum class Format { Copy, Zip, TarCompress, TarGzip, TarBzip2, TarZstd, TarXz };

inline bool isTar(Format format)
{
    return format == Format::TarCompress || format == Format::TarGzip ||
           format == Format::TarBzip2 || format == Format::TarZstd || format == Format::TarXz;
}

struct Options
{
    Format format = Format::Copy;
    bool verbose = false;
    bool oneFileSystem = false;
    // Zip: the password files are encrypted with, or none.
    const char* passphrase = nullptr;
};

// The termination signal that arrived, or 0.
extern volatile std::sig_atomic_t g_signal;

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

[[noreturn]] void fail(std::string what, int err);
[[noreturn]] void fail(std::string what, std::string why);
[[noreturn]] void unreadable(int err);
[[noreturn]] void unreadable(std::string why);

inline void checkInterrupted()
{
    if (g_signal != 0)
        throw Interrupted{};
}

// The -V line of an item once it is done.
void report(bool verbose, std::string_view storedPath);

// One line on standard error about one item, written in one piece so that it
// never mixes with the -V lines of standard output.
void complain(std::string_view name, std::string_view why);

} // namespace ditto
