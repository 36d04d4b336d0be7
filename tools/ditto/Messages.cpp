// SPDX-License-Identifier: MIT
#include "Ditto.h"

#include "protocol/ToolProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ditto {

volatile std::sig_atomic_t g_signal = 0;

void fail(std::string what, int err)
{
    throw Failure{std::move(what), std::strerror(err)};
}

void fail(std::string what, std::string why)
{
    throw Failure{std::move(what), std::move(why)};
}

void unreadable(int err)
{
    throw Unreadable{std::strerror(err)};
}

void unreadable(std::string why)
{
    throw Unreadable{std::move(why)};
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

void complain(std::string_view name, std::string_view why)
{
    std::string line = "ditto: ";
    line += tool::escaped(name);
    line += ": ";
    line += tool::escaped(why);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace ditto
