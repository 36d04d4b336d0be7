// SPDX-License-Identifier: MIT
// ditto: copies a file or folder tree, or stores it in an archive: PKZip
// (-c -k), or tar compressed with compress, gzip, bzip2, zstd or xz
// (-c -t FILTER).
// A zip's files are encrypted with AES-256 given --passphrase-from PIPE: the
// password is one line read from that named pipe (tools/common/
// PassphrasePipe.h), never taken from the command line or the environment,
// and wiped from memory when the run ends.
//
// The program is laid out by concern: Ditto.h holds what every part shares
// (the options, the exit status and the lines printed), Walker the walk over
// the source tree, CopyTree the copy, ArchiveWriter the archives, Names how
// items are named in them, FileSystem the file-system helpers; this file
// reads the command line and turns signals into a clean end.
//
// The result never appears half-written: both the copy and the archive are
// built under a private temporary name beside the destination and moved into
// place only once complete, and never over something that exists.

#include "ArchiveWriter.h"
#include "CopyTree.h"
#include "Ditto.h"
#include "FileSystem.h"
#include "protocol/ToolProtocol.h"
#include "tools/common/PassphrasePipe.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ditto;

namespace {

const char* const UsageText =
    "usage: ditto [-V] [-X] [--rsrc] [--] SRC DST\n"
    "       ditto -c -k [-V] [-X] [--rsrc] [--passphrase-from PIPE] [--] SRC ARCHIVE\n"
    "       ditto -c -t compress|gzip|bzip2|zstd|xz [-V] [-X] [--rsrc] [--] SRC ARCHIVE\n";

extern "C" void onSignal(int sig)
{
    g_signal = sig;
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

// A standard stream that ditto was started without leaves its number free,
// and the next file opened would take it: the archive, or the pipe to the
// compressor, would then receive the lines meant for that stream, or be
// moved aside when the compressor's streams are set up. /dev/null, opened
// for reading only, holds the number instead: reading it gives nothing and
// writing it fails, just as for a stream that is not there.
void holdStandardStreams()
{
    // In order, so that the lowest free number, which open takes, is fd.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if ((::fcntl(fd, F_GETFD) < 0 && errno == EBADF) && ::open("/dev/null", O_RDONLY) != fd)
            std::_Exit(tool::ExitFailure);
    }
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

// Wiped on every way out, a death by signal included.
tool::Passphrase g_passphrase;

// Ends the process by the signal that stopped the run, as if it had not
// been caught, once the temporary output is gone.
int dieOfSignal()
{
    explicit_bzero(g_passphrase.line, sizeof g_passphrase.line);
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
    return tool::ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    holdStandardStreams();
    // Messages in the user's language. Names are stored as they are on
    // disk whatever the locale (see NameEncoding).
    std::setlocale(LC_ALL, "");

    Options options;
    bool create = false;
    bool pkzip = false;
    const char* filter = nullptr;
    const char* passphraseFrom = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--rsrc")
            continue; // permissions, times and links are always kept
        if (arg == "--passphrase-from") {
            if (i + 1 >= argc || *argv[i + 1] == '\0')
                return usage("--passphrase-from needs a named pipe", nullptr);
            passphraseFrom = argv[++i];
            continue;
        }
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
                    return usage("-t needs compress, gzip, bzip2, zstd or xz", nullptr);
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
    if (passphraseFrom != nullptr && !pkzip)
        return usage("--passphrase-from goes with -c -k: only a zip takes a password", nullptr);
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
        else if (name == "zstd")
            options.format = Format::TarZstd;
        else if (name == "xz")
            options.format = Format::TarXz;
        else
            return usage("unknown compression, expected compress, gzip, bzip2, zstd or xz", filter);
    }

    const std::string src = argv[i];
    const std::string dst = stripTrailingSlashes(argv[i + 1]);
    if (src.empty())
        return usage("empty source name", nullptr);
    if (dst.empty())
        return usage("empty destination name", nullptr);

    installSignalHandlers();
    raiseOpenFileLimit();
    if (passphraseFrom != nullptr) {
        std::string why = tool::readPassphrase(passphraseFrom, g_passphrase.line);
        // An empty password would lock nothing.
        if (why.empty() && g_passphrase.line[0] == '\0')
            why = "no password was given";
        if (!why.empty()) {
            std::fprintf(stderr, "ditto: %s: %s\n", tool::escaped(passphraseFrom).c_str(),
                         tool::escaped(why).c_str());
            return tool::ExitFailure;
        }
        options.passphrase = g_passphrase.line;
    }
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
        return tool::ExitFailure;
    } catch (const Interrupted&) {
        g_temporary.discard();
        return dieOfSignal();
    }
    return status;
}
