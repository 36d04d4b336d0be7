// SPDX-License-Identifier: MIT
// Archives: tar compressed with compress, gzip, bzip2, zstd or xz through
// libarchive, and zip through ZipSink, which deflates on every core.
//
// gzip and bzip2 are compressed by pigz and lbzip2, at the levels of
// libarchive's own compressors, when they are on PATH, so that every core
// works on them; without them libarchive compresses on one core. zstd and
// xz are compressed by their own programs with a worker on every core, when
// they are on PATH, and otherwise by libarchive with as many threads of its
// own. A compressor program reads the tar stream from a pipe and writes the
// archive itself, as at the end of a shell pipeline. The result is a
// standard stream either way, and so are the rules: a compressor that fails
// fails the run, and a run that keeps nothing, one stopped by a signal
// included, ends its compressor and reaps it before it ends itself.

#include "ArchiveWriter.h"

#include "FileSystem.h"
#include "Names.h"
#include "ParallelDeflate.h"
#include "Walker.h"
#include "ZipSink.h"
#include "tools/common/ChildTools.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <locale.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ditto {

namespace {

// The command that compresses on every core, with the level of libarchive's
// own compressor for that format (gzip 6; bzip2 9, its 900k blocks; zstd 3;
// xz 6, its blocks of three times the dictionary, as xz itself cuts them
// with -T0), or null where there is none. Their streams are read by the
// ordinary single-threaded readers too.
const char* parallelCompressor(Format format)
{
    if (format == Format::TarGzip && tool::onPath("pigz"))
        return "pigz -6";
    if (format == Format::TarBzip2 && tool::onPath("lbzip2"))
        return "lbzip2 -9";
    if (format == Format::TarZstd && tool::onPath("zstd"))
        return "zstd -3 -T0 -q";
    if (format == Format::TarXz && tool::onPath("xz"))
        return "xz -6 -T0 -q";
    return nullptr;
}

// libarchive's own zstd and xz compressors, at the levels above, with a
// thread on every core. Its "threads=0" does not mean every core in every
// version (zstd takes it as none), so the count is given.
int addThreadedFilter(archive* a, Format format)
{
    const bool zstd = format == Format::TarZstd;
    const char* module = zstd ? "zstd" : "xz";
    int result = zstd ? archive_write_add_filter_zstd(a) : archive_write_add_filter_xz(a);
    if (result != ARCHIVE_OK)
        return result;
    result = archive_write_set_filter_option(a, module, "compression-level", zstd ? "3" : "6");
    if (result != ARCHIVE_OK)
        return result;
    // A libarchive that knows no threads for it compresses on one core.
    const std::string threads = std::to_string(DeflatePool::availableCores());
    result = archive_write_set_filter_option(a, module, "threads", threads.c_str());
    return result == ARCHIVE_WARN ? ARCHIVE_OK : result;
}

// How names reach the archive depends on the character type of the thread
// that writes the header.
//
// A non-ASCII name goes into a pax record, either converted to UTF-8 or,
// when that conversion fails, as raw bytes marked "hdrcharset=BINARY". Readers
// convert the UTF-8 form to their own locale and normalise it on the way
// (a decomposed "e" plus accent comes back as one composed character), so
// only the raw form gives every name back byte for byte, in any locale. Under
// the plain "C" character type every non-ASCII name fails the conversion and
// is stored raw; ASCII names stay in the plain tar header.
class NameEncoding
{
public:
    NameEncoding() : m_plain(::newlocale(LC_CTYPE_MASK, "C", locale_t(nullptr))) {}
    NameEncoding(const NameEncoding&) = delete;
    NameEncoding& operator=(const NameEncoding&) = delete;
    ~NameEncoding()
    {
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

    locale_t plain() const { return m_plain; }

private:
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

// The files of the item that have more than one name, so that the second
// and later names are stored as hard links to the first, which alone
// carries the data, as tar readers expect. Only names inside the item
// count: a file whose other names lie outside it is stored with its data.
// A file is remembered once its first name is stored whole, never before,
// so a link never points to a name missing from the archive; it is
// forgotten once all its names have come by, so the table holds only files
// with names still to come (those linked from outside the item, at most).
class HardLinks
{
public:
    // The name this file's data is stored under, when an earlier name of
    // it was stored; this name is counted as come by.
    std::optional<std::string> earlierName(const struct stat& st)
    {
        if (!S_ISREG(st.st_mode) || st.st_nlink < 2)
            return std::nullopt;
        const auto it = m_files.find({st.st_dev, st.st_ino});
        if (it == m_files.end())
            return std::nullopt;
        if (--it->second.namesToCome > 0)
            return it->second.stored;
        std::string stored = std::move(it->second.stored);
        m_files.erase(it);
        return stored;
    }

    // The file is now stored under this name, with its data.
    void stored(const struct stat& st, const std::string& path)
    {
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            m_files.insert_or_assign(std::pair{st.st_dev, st.st_ino}, File{path, st.st_nlink - 1});
    }

private:
    struct File
    {
        std::string stored;
        nlink_t namesToCome;
    };
    std::map<std::pair<dev_t, ino_t>, File> m_files;
};

// A compressor program at the end of the tar stream: it reads the stream
// from a pipe and writes the archive straight to the output file, so that
// ditto only feeds it and never passes its output on. It runs in ditto's
// process group, its messages go nowhere (ditto's lines are counted), and
// it is always waited for. Its work counts only once its input is complete:
// a run that keeps nothing, one stopped by a signal included, ends it rather
// than wait for it to compress the rest of what it was given, and it dies
// with ditto, so that it never goes on unwatched to finish the stream.
class CompressorChild
{
public:
    CompressorChild() = default;
    CompressorChild(const CompressorChild&) = delete;
    CompressorChild& operator=(const CompressorChild&) = delete;
    ~CompressorChild() { stop(); }

    // Starts `command`, plain words, writing to `out`; false when it could
    // not be started.
    bool start(const char* command, int out)
    {
        std::vector<std::string> words;
        for (std::string_view rest = command; !rest.empty();) {
            const size_t blank = rest.find(' ');
            words.emplace_back(rest.substr(0, blank));
            rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
        }
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // Looked up here: the child does only what is safe between fork and
        // exec.
        const std::string program = tool::pathOf(argv[0]);
        if (program.empty())
            return false;

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // How exec failed, if it did; closed by a successful one.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        // Held from the fork until the child has its own dispositions, so
        // that none of ditto's handlers runs in it.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0)
            runChild(program.c_str(), argv.data(), fds[0], out, report[1], parent);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(fds[0]);
        ::close(report[1]);
        int err = 0;
        ssize_t n = -1;
        if (pid > 0) {
            do
                n = ::read(report[0], &err, sizeof err);
            while (n < 0 && errno == EINTR);
        }
        ::close(report[0]);
        if (pid < 0 || n != 0) {
            ::close(fds[1]);
            if (pid > 0)
                wait(pid);
            return false;
        }
        // ditto waits for room in the pipe itself (ArchiveSink::writeOutput).
        const int flags = ::fcntl(fds[1], F_GETFL);
        if (flags < 0 || ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fds[1]);
            ::kill(pid, SIGKILL);
            wait(pid);
            return false;
        }
        m_pid = pid;
        m_input = fds[1];
        return true;
    }

    // Where the tar stream goes.
    int input() const { return m_input; }

    // Ends its input and waits for it: whether it ended well. A termination
    // signal meanwhile ends it at once.
    bool finish()
    {
        if (m_input >= 0)
            ::close(std::exchange(m_input, -1));
        if (m_pid <= 0)
            return false;
        return wait(std::exchange(m_pid, -1));
    }

    // Ends it without waiting for the rest of its work, and reaps it.
    void stop()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        finish();
    }

private:
    // Whether it ended well; it is killed once a termination signal came.
    static bool wait(pid_t pid)
    {
        int status = 0;
        pid_t ended;
        for (;;) {
            if (g_signal != 0)
                ::kill(pid, SIGKILL);
            ended = ::waitpid(pid, &status, 0);
            if (ended >= 0 || errno != EINTR)
                break;
        }
        return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // In the child, between fork and exec: only calls that are safe there.
    [[noreturn]] static void runChild(const char* program, char** argv, int input, int out,
                                      int report, pid_t parent)
    {
        // Killed when ditto dies, even by SIGKILL; ditto may have died
        // before this took hold.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // Not ditto's handlers, nor its ignored SIGPIPE, nor its blocked
        // signals.
        struct sigaction plain
        {
        };
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::sigaction(sig, &plain, nullptr);
        // The standard numbers are always taken in ditto (main.cpp), so
        // neither descriptor is one of them.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0)
            failChild(report);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, environ);
        failChild(report);
    }

    [[noreturn]] static void failChild(int report)
    {
        const int err = errno;
        [[maybe_unused]] const ssize_t written = ::write(report, &err, sizeof err);
        ::_exit(127);
    }

    pid_t m_pid = -1;
    int m_input = -1;
};

// Writes the walked tree into a tar archive through libarchive, compressed
// as the options name. The archive goes to `out`, the temporary file.
class ArchiveSink : public Sink
{
public:
    ArchiveSink(const Options& options, std::string topName, std::string archivePath, int out)
        : m_options(options), m_topName(std::move(topName)),
          m_archivePath(std::move(archivePath)), m_output{out, false, EarlyWriteback(out)},
          m_buffer(BlockSize)
    {
        m_haveOutput = ::fstat(out, &m_outputStat) == 0;
    }

    // Apart from the constructor, so that the destructor frees what a
    // failure here leaves.
    void open()
    {
        // A compressor that is there but cannot be started leaves the work
        // to libarchive's own. Nothing was written yet.
        m_compressor = parallelCompressor(m_options.format);
        if (m_compressor != nullptr && !m_child.start(m_compressor, m_output.fd))
            m_compressor = nullptr;
        if (m_compressor != nullptr)
            m_output.fd = m_child.input();
        if (!tryOpen())
            archiveFailed();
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
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            archiveFailed();
        checkOutput();
        // A compressor finishes its last blocks here.
        if (m_compressor != nullptr && !m_child.finish())
            compressorFailed();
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
        if (std::optional<std::string> first = m_links.earlierName(node.st)) {
            // Its data was read whole under the first name.
            if (!m_abandoned)
                hardLink(node, path, *first);
            report(m_options.verbose, path);
            return;
        }
        if (m_abandoned) {
            drain(fd, node.st.st_size, m_buffer);
            m_links.stored(node.st, path);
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
        m_links.stored(node.st, path);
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
        EarlyWriteback writeback; // of the archive file itself
        int error = 0;            // of the first write that failed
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
        const NameEncoding::Scope scope(m_encoding.plain());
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
        case Format::TarCompress:
        case Format::TarGzip:
        case Format::TarBzip2:
        case Format::TarZstd:
        case Format::TarXz:
            break;
        case Format::Zip:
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
            return ARCHIVE_OK; // the tar stream goes to the compressor as it is
        if (m_options.format == Format::TarCompress)
            result = archive_write_add_filter_compress(m_archive);
        else if (m_options.format == Format::TarGzip)
            result = archive_write_add_filter_gzip(m_archive);
        else if (m_options.format == Format::TarBzip2)
            result = archive_write_add_filter_bzip2(m_archive);
        else
            result = addThreadedFilter(m_archive, m_options.format);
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
            if (n >= 0) {
                output->writeback.wrote(static_cast<size_t>(n));
                return n;
            }
            if (errno == EAGAIN && waitWritable(output->fd))
                continue;
            if (errno != EINTR || g_signal != 0) {
                output->error = errno;
                return static_cast<la_ssize_t>(length);
            }
        }
    }

    // Waits until the compressor takes more input (its pipe does not block
    // writes); false, with EINTR, once a termination signal has come, so
    // that a compressor that takes nothing more cannot hold a stopped run.
    // The signals are held while g_signal is read and let through by the
    // wait itself, so that none comes unseen in between.
    static bool waitWritable(int fd)
    {
        sigset_t held;
        sigset_t previous;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, sig);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
        int result = 0;
        int err = 0;
        if (g_signal == 0) {
            pollfd writable{fd, POLLOUT, 0};
            result = ::ppoll(&writable, 1, nullptr, &previous);
            err = errno;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (g_signal != 0) {
            errno = EINTR;
            return false;
        }
        if (result < 0 && err != EINTR) {
            errno = err;
            return false;
        }
        return true;
    }

    void checkOutput()
    {
        if (m_output.error == 0)
            return;
        // The compressor ended before its input did.
        if (m_compressor != nullptr && m_output.error == EPIPE)
            compressorFailed();
        fail(m_archivePath, m_output.error);
    }

    [[noreturn]] void compressorFailed()
    {
        fail(m_archivePath, std::string("the compressor failed (") + m_compressor + ')');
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

    // The owner names beside the numbers.
    void describe(archive_entry* entry, const struct stat& st)
    {
        const std::string& user = m_owners.user(st.st_uid);
        if (!user.empty())
            archive_entry_copy_uname(entry, user.c_str());
        const std::string& group = m_owners.group(st.st_gid);
        if (!group.empty())
            archive_entry_copy_gname(entry, group.c_str());
    }

    // An entry without data that names the file's first stored name, with
    // the same raw bytes as any other name (see NameEncoding).
    void hardLink(const Node& node, const std::string& path, const std::string& first)
    {
        Entry entry(path, node.st);
        describe(entry.get(), node.st);
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), first.c_str());
        archive_entry_set_size(entry.get(), 0);
        writeHeader(entry.get());
        finishEntry();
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
            const NameEncoding::Scope scope(m_encoding.plain());
            result = archive_write_header(m_archive, entry);
        }
        // The pax writer warns about every name it stores raw, which is how
        // tar names are meant to be stored (see NameEncoding); the entry is
        // complete.
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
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
        const int err = archive_errno(m_archive);
        // libarchive reports system errors with their errno and its own
        // problems with a generic one; only the former say more by strerror.
        const char* text = archive_error_string(m_archive);
        if (err > 0 && err != EILSEQ && err != EINVAL)
            fail(m_archivePath, err);
        fail(m_archivePath, text ? text : "cannot write the archive");
    }

    const Options& m_options;
    std::string m_topName;
    std::string m_archivePath;
    Output m_output;
    archive* m_archive = nullptr;
    const char* m_compressor = nullptr; // the program run to compress, if any
    CompressorChild m_child;
    std::vector<char> m_buffer;
    NameEncoding m_encoding;
    OwnerNames m_owners;
    HardLinks m_links;
    struct stat m_outputStat
    {
    };
    bool m_haveOutput = false;
    bool m_closed = false;
    bool m_abandoned = false;
};

// Writes the whole walk into the sink; the exit status it calls for.
template <typename ArchiveSinkType>
int writeTree(ArchiveSinkType& sink, const Options& options, const std::string& src)
{
    Walker walker(options, sink);
    walker.run(src);
    const int result = walker.outcome();
    if (result != tool::ExitFailure)
        sink.close();
    return result;
}

} // namespace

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
    if (options.format == Format::Zip) {
        ZipSink sink(options, topName, archivePath, out.get());
        result = writeTree(sink, options, src);
    } else {
        ArchiveSink sink(options, topName, archivePath, out.get());
        sink.open();
        result = writeTree(sink, options, src);
    }
    if (result == tool::ExitFailure) {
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

} // namespace ditto
