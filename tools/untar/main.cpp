// SPDX-License-Identifier: MIT
// untar: expands an archive into a folder: a tar or cpio archive, plain or
// compressed with gzip, bzip2, compress, xz, lzma, lzip, lz4 or zstd; a 7z
// archive; a RAR archive (RAR 4 or RAR 5, one volume); a zip archive (one
// file, also self-extracting; deflated, bzip2 and LZMA entries among
// others); an ISO 9660 image (with Rock Ridge and Joliet names). The kind is
// found from the data, never from the name: it is what the archive's own
// header says, as libarchive's bidding finds it (see kindOf).
//
//     untar -C DIR -f ARCHIVE [--names-to PIPE] [--passphrase-from PIPE]
//     untar -t -f ARCHIVE
//     untar -t --names-from PIPE
//
// Tavrel runs this in shell sessions and reads back the exit status and the
// number of lines printed: exactly one line on standard error per entry of
// the archive, "x PATH" once the entry is in place, or instead a complaint
// "untar: PATH: reason" when it was refused or skipped, so that the count
// matches the lines of a listing of the archive whatever happens to the
// entries. Names in these lines have control characters and the backslash
// escaped C-style, so that each stays on one line.
//
// With -t nothing is written: each entry's name is printed on standard
// output, one line per entry and escaped the same way, so that a listing
// counts exactly the lines an expansion prints. The listing reads the data
// the same way as an expansion (the parallel decompressors included) and
// checks the compressed data to its end, so a damaged archive fails here
// already.
//
// An archive whose reading costs much (bzip2) is listed without a second
// reading: the expansion, given --names-to PIPE (a named pipe), writes each
// entry's name there, escaped, as it reads the entry's header, and last a
// line that tells whether it read the archive to its end. A listing given
// --names-from PIPE prints those names as -t does and fails, with the
// expansion's complaint, when the archive was damaged or the expansion
// stopped early. The expansion goes on alone when the listing goes away.
//
// Exit status: 0 when every entry was expanded; 3 when everything else was,
// but pipes, sockets or device nodes, hard links to their own names or names
// that cannot be made on this system were skipped; 1 when an entry could not
// be expanded (the others still are) or the archive is damaged; 2 for a
// usage error; 4 when a password is needed or the one given is wrong.
//
// What an archive can do to the system is limited to what its owner could do
// by hand in DIR: no device nodes, pipes or sockets; no set-user-ID,
// set-group-ID or sticky bits; no owners, extended attributes, ACLs or file
// flags; no entry outside DIR (no ".." component, no absolute path, no
// writing through a symbolic link, hard links held to the same rules);
// folders always stay usable by their owner; DIR itself is left as it is.
// Names are kept byte for byte as the archive stores them, nothing composed
// or converted (a 7z's UTF-16 names as the bytes they were made from).
// Entries are streamed, never held in memory.
//
// gzip and bzip2 are read through igzip and lbzip2 when they are on PATH, so
// that decompression runs beside the expansion on other cores (lbzip2 on
// all of them; igzip inflates several times faster than zlib); without them
// libarchive's own readers do the same work. Either way an archive whose
// compressed data is damaged or cut short fails the run. 7z, RAR and zip keep
// their index apart from the entries and compress entries themselves, so
// they are read by libarchive straight from the file, which it can seek in;
// so is an ISO 9660 image, whose directories lead to data anywhere in it.
//
// Encrypted zip entries are decrypted with the password read from the named
// pipe given with --passphrase-from: one line, at most tool::MaxPassphrase bytes,
// read without waiting for a writer that never writes. Without a password,
// or with a wrong one, the run stops at the first encrypted entry with a
// complaint and exit status 4, so that the caller can ask for the password
// and expand again. Encrypted 7z and RAR entries cannot be decrypted: the
// run stops there with status 1. Names are not encrypted: a listing needs
// no password.
//
// A zip's files are inflated on several cores (ZipParallel.h tells in which
// order, so that the rules above hold just as strictly); the lines then come
// in another order, one per entry all the same. Of entries that share a name
// only the last is written, on one core or many.

#include "SevenZipNames.h"
#include "ZipParallel.h"
#include "ZipSource.h"
#include "protocol/ToolProtocol.h"
#include "tools/common/ChildTools.h"
#include "tools/common/PassphrasePipe.h"
#include "tools/common/PathParts.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tool::ExitFailure;
using tool::ExitPassword;
using tool::ExitSkipped;
using tool::ExitUsage;
constexpr size_t BlockSize = 64 * 1024;

const char* const UsageText = "usage: untar -C DIR -f ARCHIVE [--names-to PIPE] "
                              "[--passphrase-from PIPE]\n"
                              "       untar -t -f ARCHIVE\n"
                              "       untar -t --names-from PIPE\n";

// One line, written in one piece, whichever thread writes it.
void say(const std::string& line)
{
    static std::mutex lines;
    const std::lock_guard<std::mutex> lock(lines);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void extracted(std::string_view path)
{
    say("x " + tool::escaped(path) + '\n');
}

void complain(std::string_view path, std::string_view why)
{
    say("untar: " + tool::escaped(path) + ": " + tool::escaped(why) + '\n');
}

// libarchive's message, with the system's reason when the problem was a
// system error (its own problems carry a generic number).
std::string errorOf(archive* a, const char* fallback)
{
    const char* text = archive_error_string(a);
    std::string why = text != nullptr && *text != '\0' ? text : fallback;
    const int err = archive_errno(a);
    if (err > 0 && err != EILSEQ && err != EINVAL) {
        const std::string reason = std::strerror(err);
        if (why.find(reason) == std::string::npos)
            why += ": " + reason;
    }
    return why;
}

// libarchive tells a decompressor's failure as that of a "child process";
// what it means for the user is that the archive is damaged.
std::string readErrorOf(archive* a, const char* fallback)
{
    std::string why = errorOf(a, fallback);
    const std::string_view child = "Child process ";
    if (why.rfind(child, 0) == 0)
        why = "damaged or truncated compressed data: the decompressor " + why.substr(child.size());
    return why;
}

// The tar reader's word that a name in a pax header was kept as stored
// rather than converted (see setUp): no fault of the entry. It is the last
// word about the header, so nothing else is passed over.
bool keptAsStored(archive* in)
{
    const char* text = archive_error_string(in);
    return text != nullptr &&
           std::string_view(text).ends_with(" can't be converted from UTF-8 to current locale.");
}

// The 7z reader's word that it could not convert a name.
bool notConverted(archive* in)
{
    const char* text = archive_error_string(in);
    return text != nullptr && std::string_view(text).starts_with("Pathname cannot be converted ");
}

// Gives the entry its name as a 7z archive stores it (SevenZipNames.h),
// where `stored` has one; true when it did. libarchive's own name, when it is
// ASCII, must be that very name (a folder's with a slash added), or the
// names are not the entries' after all: they are then dropped for good.
bool takeStoredName(archive_entry* entry, std::vector<std::string>& stored, size_t index)
{
    if (index >= stored.size())
        return false;
    const char* name = archive_entry_pathname(entry);
    const std::string_view theirs = name != nullptr ? name : "";
    std::string ours = stored[index];
    if (theirs.ends_with('/') && !ours.ends_with('/'))
        ours += '/';
    const bool ascii = std::all_of(theirs.begin(), theirs.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (name == nullptr || (ascii && theirs != ours)) {
        stored.clear();
        return false;
    }
    archive_entry_copy_pathname(entry, ours.c_str());
    return true;
}

struct ArchiveFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};

// The entry names DIR itself ("." or "./", however spelled). DIR belongs to
// the caller: its mode and times are not the archive's to set, and a "."
// entry with mode 000 would otherwise lock the caller out of the result.
bool isTop(std::string_view path)
{
    return !path.empty() && path.front() != '/' && tool::pathParts(path).empty();
}

bool isStorable(const archive_entry* entry)
{
    if (archive_entry_hardlink(const_cast<archive_entry*>(entry)) != nullptr)
        return true;
    const mode_t type = archive_entry_filetype(const_cast<archive_entry*>(entry));
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

// Limits the entry to what its owner could create by hand: permission bits
// only, narrowed by the umask as for any new file.
void tame(archive_entry* entry, mode_t umask)
{
    mode_t perm = archive_entry_perm(entry) & 0777 & ~umask;
    if (archive_entry_filetype(entry) == AE_IFDIR)
        perm |= S_IRWXU; // the owner can always enter, list and clean up
    archive_entry_set_perm(entry, perm);
    // A hard link may carry the data of its group: newc cpio stores it with
    // the last name of the group, the names before it carry none. The disk
    // writer writes it only when the link it made is a regular file, opened
    // without following a symbolic link, and the link's target is held to
    // the rules for every name: the data goes into a file in DIR and
    // nowhere else.
}

// A hard link to its own name (bsdtar writes one for a file listed twice
// that has other links): nothing to make, the file is already there.
bool linksToItself(archive_entry* entry, std::string_view path)
{
    const char* target = archive_entry_hardlink(entry);
    return target != nullptr && tool::pathParts(target) == tool::pathParts(path);
}

// Whether the disk writer's failure means that the name cannot be made on
// this system at all (too long, or bytes the file system refuses): the
// entry is then left out, like a special file, not the archive.
bool nameRefused(archive* out)
{
    const int err = archive_errno(out);
    return err == ENAMETOOLONG || err == EILSEQ;
}

enum class Step { Ok, Failed, Fatal };

// Copies the entry's data block by block, holes kept as holes. A warning
// on the data (a zip entry whose check value is wrong) fails the entry once
// it is copied: what was written is not what was stored.
Step copyData(archive* in, archive* out, std::string& why, bool& reading)
{
    reading = true;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            return why.empty() ? Step::Ok : Step::Failed;
        if (r == ARCHIVE_WARN && why.empty())
            why = errorOf(in, "damaged data");
        if (r < ARCHIVE_WARN) {
            why = errorOf(in, "cannot read the archive");
            return r == ARCHIVE_FATAL ? Step::Fatal : Step::Failed;
        }
        if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_OK) {
            reading = false;
            why = errorOf(out, "cannot write");
            // The rest of this entry is skipped with the next header.
            return Step::Failed;
        }
    }
}

using Tally = zip::Tally;

// A disk writer for the entries: times and exactly the permissions that
// tame() leaves; never owners, attributes or flags; and the checks that keep
// every entry inside DIR. Made on the main thread only: it reads the umask
// by changing it.
archive* diskWriter()
{
    archive* out = archive_write_disk_new();
    if (out != nullptr)
        archive_write_disk_set_options(
            out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    return out;
}

// What can be done with an encrypted entry.
enum class Decrypt {
    Cannot,       // nothing: the kind of archive is not decrypted (7z, RAR)
    NoPassword,   // a zip, but no password was given
    WithPassword, // a zip, with the password given
};

// An entry just read, and what expanding it needs: the reader it came from
// (its header read with `status`), the disk writer, whether it is written at
// all (not when a later entry of the same name supersedes it: only its line
// is printed), what can be done if it is encrypted, and the umask that
// narrows its permissions.
struct EntryContext
{
    archive* in;
    archive* out;
    archive_entry* entry;
    int status;
    bool write;
    Decrypt decrypt;
    mode_t umask;
};

// What the entry's header says, as read before anything is written.
struct Header
{
    std::string path;
    bool encrypted;
    // A warning on the header (a name that could not be converted, an odd
    // field) still gives a usable entry; it is reported in place of the
    // entry's line.
    std::string warning;
};

Header headerOf(const EntryContext& at)
{
    const char* name = archive_entry_pathname(at.entry);
    return {name != nullptr ? name : "", archive_entry_is_data_encrypted(at.entry) != 0,
            at.status == ARCHIVE_WARN ? errorOf(at.in, "damaged header") : ""};
}

// Stops the reading at the entry `path`; `password` when it stopped for
// want of the right password.
void stopAt(const std::string& path, const char* why, bool password, Tally& tally)
{
    complain(path, why);
    tally.stopPath = path;
    tally.stopWhy = why;
    tally.failed = tally.fatal = true;
    tally.password = password;
}

// The disk writer reads the umask on every header by setting it to 0 for a
// moment, and makes the item there: one thread at a time, or one could read
// or create under another's 0.
int writeHeader(archive* out, archive_entry* entry)
{
    static std::mutex headers;
    const std::lock_guard<std::mutex> lock(headers);
    return archive_write_header(out, entry);
}

// Makes the entry on disk, its data copied, and prints its line.
void writeEntry(const EntryContext& at, const Header& header, Tally& tally)
{
    const std::string& path = header.path;
    tame(at.entry, at.umask);
    std::string why;
    Step step = Step::Ok;
    bool reading = false;
    const int w = writeHeader(at.out, at.entry);
    if (w < ARCHIVE_WARN && nameRefused(at.out)) {
        complain(path, "skipped: " + errorOf(at.out, "cannot create"));
        tally.skipped = true;
        archive_write_finish_entry(at.out);
        return;
    }
    if (w < ARCHIVE_WARN) {
        why = errorOf(at.out, "cannot create");
        step = Step::Failed;
    } else {
        if (w == ARCHIVE_WARN)
            why = errorOf(at.out, "cannot restore everything");
        if (archive_entry_size(at.entry) > 0) {
            std::string copyWhy;
            step = copyData(at.in, at.out, copyWhy, reading);
            if (step != Step::Ok)
                why = copyWhy;
        }
    }
    const int f = archive_write_finish_entry(at.out);
    if (step == Step::Ok && f < ARCHIVE_OK && why.empty())
        why = errorOf(at.out, "cannot finish");
    if (why.empty())
        why = header.warning;

    // An encrypted entry's data that does not read back right was decrypted
    // with a wrong password: its check value lets about one in 256 wrong
    // ZipCrypto passwords through, which then fail as damaged data.
    if (header.encrypted && step != Step::Ok && reading)
        return stopAt(path, "encrypted: the password is wrong", true, tally);
    if (why.empty()) {
        extracted(path);
    } else {
        complain(path, why);
        tally.failed = true;
    }
    if (step == Step::Fatal) {
        tally.stopPath = path;
        tally.stopWhy = why;
        tally.fatal = true;
    }
}

// Expands the entry and prints its line. An encrypted entry that cannot be
// decrypted stops the reading.
void expandEntry(const EntryContext& at, Tally& tally)
{
    const Header header = headerOf(at);
    const std::string& path = header.path;
    // An encrypted entry is not begun without its password: the run stops,
    // to be run again with one.
    if (header.encrypted && at.decrypt == Decrypt::NoPassword)
        return stopAt(path, "encrypted: a password is needed", true, tally);
    if (header.encrypted && at.decrypt == Decrypt::Cannot)
        return stopAt(path, "encrypted, and this kind of archive cannot be decrypted", false,
                      tally);
    if (!isStorable(at.entry)) {
        complain(path, "skipped: not a regular file, folder or link");
        tally.skipped = true;
        return;
    }
    if (linksToItself(at.entry, path)) {
        complain(path, "skipped: a hard link to itself");
        tally.skipped = true;
        return;
    }
    if (!at.write || isTop(path)) {
        if (header.warning.empty())
            extracted(path);
        else
            complain(path, header.warning);
        tally.failed = tally.failed || !header.warning.empty();
        return;
    }
    writeEntry(at, header, tally);
}

// A decompressor that stops reading (damaged data) must not kill us when we
// write to it: the failure is reported instead. The signal is caught rather
// than ignored because the decompressor inherits an ignored signal but not a
// handler: when we have stopped reading after the end of the archive, it
// then ends quietly by that signal, which libarchive takes as a normal end.
extern "C" void onBrokenPipe(int) {}

// The archive's decompressed bytes, read by one libarchive reader (raw
// format, every compression filter) and handed block by block, without
// copying, to the one that reads the tar format. Kept apart so that, once the
// tar format has ended, the rest of the compressed data can still be read
// to its end: only there do the decompressors check that it is whole.
struct Decompressed
{
    archive* stream;

    static la_ssize_t read(archive* reader, void* data, const void** buffer)
    {
        archive* stream = static_cast<Decompressed*>(data)->stream;
        for (;;) {
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(stream, buffer, &size, &offset);
            if (r == ARCHIVE_EOF)
                return 0;
            if (r < ARCHIVE_WARN) {
                const std::string why = readErrorOf(stream, "cannot read the archive");
                archive_set_error(reader, archive_errno(stream), "%s", why.c_str());
                return -1;
            }
            if (size > 0)
                return static_cast<la_ssize_t>(size);
        }
    }
};

// Tar writers pad the end to a record; a few hundred KiB at most. Data
// beyond this after the end of the archive is not read: the decompressor is
// stopped, and whether that part was whole is not known, as it is not for
// any reader that stops at the end of the archive.
constexpr size_t MaxTail = 1 << 20;

// Reads the compressed data after the end of the archive up to its own end,
// so that a damaged or missing end is noticed. Empty when all is well.
std::string checkEnd(archive* stream)
{
    size_t left = MaxTail;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(stream, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return readErrorOf(stream, "damaged archive");
        if (size > left)
            return std::string();
        left -= size;
    }
    if (archive_read_close(stream) < ARCHIVE_OK)
        return readErrorOf(stream, "damaged archive");
    return std::string();
}

// What kind of archive a file is, decided as libarchive decides it when it
// reads: each format it could be bids on the data, the best bid wins, and
// the first header is read. So the kind is the archive's own header, never
// something found in its members' data: a tar whose last member is a zip
// (a .docx, a .jar) or whose data holds an ISO 9660 mark is a tar; a zip
// with a program in front of it is a zip. The first header is read without
// the parallel decompressors, which would start for nothing. Inside
// compression only tar and cpio are read, whatever else is there. Only a
// regular file is looked at: reading from anything else would take bytes
// that the tar reader then lacks.
enum class Kind { Tar, SevenZip, Rar, Zip, Iso };

// The compressions read besides gzip and bzip2. Each uses its library
// where libarchive has one, else the command of that name.
void supportFilters(archive* a)
{
    archive_read_support_filter_compress(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_lz4(a);
    archive_read_support_filter_zstd(a);
}

// Data no reader bids for that still ends in a zip's end record is a zip
// the zip path reads or names the reason it cannot (an empty zip, the last
// part of a split one) better than "Unrecognized archive format".
bool endsLikeZip(const char* file, off_t size)
{
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool zip = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && zip::isZip(fd, size);
    ::close(fd);
    return zip;
}

Kind kindOf(const char* file)
{
    // What cannot be opened is left to the tar path, which tells why.
    struct stat st
    {
    };
    if (::stat(file, &st) != 0 || !S_ISREG(st.st_mode))
        return Kind::Tar;
    const std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a)
        return Kind::Tar;
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    supportFilters(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_cpio(a.get());
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_support_format_zip_streamable(a.get());
    archive_read_support_format_iso9660(a.get());
    if (archive_read_open_filename(a.get(), file, BlockSize) != ARCHIVE_OK)
        return endsLikeZip(file, st.st_size) ? Kind::Zip : Kind::Tar;
    // The format is settled by then, also when the header is damaged or
    // encrypted: that is for the reading proper to tell.
    archive_entry* entry = nullptr;
    archive_read_next_header(a.get(), &entry);
    if (archive_filter_count(a.get()) > 1)
        return Kind::Tar;
    switch (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_7ZIP:
        return Kind::SevenZip;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return Kind::Rar;
    case ARCHIVE_FORMAT_ZIP:
        return Kind::Zip;
    case ARCHIVE_FORMAT_ISO9660:
        return Kind::Iso;
    default:
        return Kind::Tar;
    }
}

// Lines of the listing written beside an expansion. A name line is the
// entry's name escaped, so it never holds a control character; the last line
// starts with one, EndMark, and holds "end" or the complaint that stopped
// the reading.
constexpr char EndMark = '\x01';
constexpr size_t MaxEndLine = 64 * 1024;

class NamesOut
{
public:
    // Waits for the listing to open the pipe. Only a named pipe is written
    // to; without one the expansion runs alone.
    explicit NamesOut(const char* pipe)
    {
        if (pipe == nullptr)
            return;
        m_fd = ::open(pipe, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st
        {
        };
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    NamesOut(const NamesOut&) = delete;
    NamesOut& operator=(const NamesOut&) = delete;
    ~NamesOut()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool active() const { return m_fd >= 0; }
    void name(std::string_view path) { write(tool::escaped(path) + '\n'); }
    // The last line: what stopped the reading (`why` about `path`, worded
    // as complain() words it), or "end" when `why` is empty.
    void end(std::string_view path, std::string_view why)
    {
        write(std::string(1, EndMark) +
              (why.empty() ? std::string("end") : tool::escaped(path) + ": " + tool::escaped(why)) +
              '\n');
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    // A listing that went away (a cancel) stops the names, not the expansion.
    void write(const std::string& line)
    {
        size_t done = 0;
        while (m_fd >= 0 && done < line.size()) {
            const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
    int m_fd = -1;
};

// The listing side: prints the names an expansion writes to `pipe` and ends
// as that expansion's reading of the archive ended.
int listNamesFrom(const char* pipe)
{
    const int fd = ::open(pipe, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        complain(pipe, std::strerror(errno));
        return ExitFailure;
    }
    std::string end;
    bool atStart = true;
    bool inEnd = false;
    char buffer[BlockSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t from = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            const char c = buffer[i];
            if (inEnd) {
                if (c != '\n' && end.size() < MaxEndLine)
                    end += c;
            } else if (atStart && c == EndMark) {
                std::fwrite(buffer + from, 1, i - from, stdout);
                inEnd = true;
            }
            atStart = c == '\n';
            if (inEnd)
                from = i + 1;
        }
        if (!inEnd)
            std::fwrite(buffer + from, 1, static_cast<size_t>(n) - from, stdout);
    }
    ::close(fd);
    std::fflush(stdout);
    if (inEnd && end == "end")
        return 0;
    say("untar: " +
        (inEnd ? end : std::string("the expansion stopped before the end of the archive")) + '\n');
    return ExitFailure;
}

int usage(const char* problem)
{
    std::fprintf(stderr, "untar: %s\n%s", problem, UsageText);
    return ExitUsage;
}

// What the command line asks for.
struct Options
{
    enum class Mode { Help, Usage, Expand, List, ListNamesFrom };
    Mode mode = Mode::Usage;
    std::string problem; // what is wrong with the command line (Usage)
    const char* dir = nullptr;
    const char* file = nullptr;
    const char* namesTo = nullptr;
    const char* namesFrom = nullptr;
    const char* passphraseFrom = nullptr;
};

Options readOptions(int argc, char** argv)
{
    Options options;
    const auto wrong = [&options](std::string problem) {
        options.mode = Options::Mode::Usage;
        options.problem = std::move(problem);
        return options;
    };
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            options.mode = Options::Mode::Help;
            return options;
        }
        if (arg == "-t") {
            list = true;
            continue;
        }
        if ((arg == "-C" || arg == "-f") && i + 1 < argc) {
            (arg == "-C" ? options.dir : options.file) = argv[++i];
            continue;
        }
        if ((arg == "--names-to" || arg == "--names-from") && i + 1 < argc) {
            (arg == "--names-to" ? options.namesTo : options.namesFrom) = argv[++i];
            continue;
        }
        if (arg == "--passphrase-from" && i + 1 < argc && *argv[i + 1] != '\0') {
            options.passphraseFrom = argv[++i];
            continue;
        }
        return wrong("unexpected argument " + tool::escaped(arg));
    }
    if (list &&
        (options.dir != nullptr || options.namesTo != nullptr || options.passphraseFrom != nullptr))
        return wrong("-t goes with none of -C, --names-to and --passphrase-from");
    if (options.namesFrom != nullptr) {
        if (!list || options.file != nullptr || *options.namesFrom == '\0')
            return wrong("--names-from PIPE goes with -t alone");
        options.mode = Options::Mode::ListNamesFrom;
        return options;
    }
    if (!list && (options.dir == nullptr || *options.dir == '\0'))
        return wrong("both -C DIR and -f ARCHIVE are needed");
    if (options.file == nullptr || *options.file == '\0')
        return wrong(list ? "-t needs -f ARCHIVE" : "both -C DIR and -f ARCHIVE are needed");
    options.mode = list ? Options::Mode::List : Options::Mode::Expand;
    return options;
}

// An archive being read: its readers and what they read from. It stays
// where it was made, as the readers keep pointers into it.
struct Reading
{
    Kind kind = Kind::Tar;
    // The archive's decompressed bytes, for a tar or cpio archive.
    std::unique_ptr<archive, ArchiveFree> stream{archive_read_new()};
    // The entries.
    std::unique_ptr<archive, ArchiveFree> in{archive_read_new()};
    Decompressed decompressed{stream.get()};
    std::vector<std::string> storedNames; // a 7z's own names
    zip::Source zipSource;

    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    bool made() const { return stream && in; }
};

// Decides the kind of `file` and sets the readers up for it. `writesNames`
// when a listing reads our names through a pipe.
void setUp(Reading& reading, const char* file, bool writesNames)
{
    archive* stream = reading.stream.get();
    archive* in = reading.in.get();
    reading.kind = kindOf(file);
    // A pax header holds names as UTF-8 (or as bytes, when it says so).
    // libarchive converts those to the character type's encoding and
    // composes decomposed characters on the way: "e" + U+0301 would become
    // U+00E9, another name, and two names would become one. Under the C
    // locale that conversion fails for every name that is not ASCII, and
    // the tar reader then keeps the stored bytes, which is what is wanted.
    // Names in every other tar and cpio header are bytes in any case.
    if (reading.kind == Kind::Tar)
        std::setlocale(LC_CTYPE, "C");
    archive_read_support_format_raw(stream);
    // The parallel decompressors take the place of libarchive's readers
    // rather than joining them: given both, libarchive picks the reader that
    // checks more of the header, which is always its own.
    const bool parallelGzip = tool::onPath("igzip");
    const bool parallelBzip2 = tool::onPath("lbzip2");
    if (parallelGzip)
        archive_read_support_filter_program_signature(stream, "igzip -d -c", "\x1f\x8b", 2);
    if (parallelBzip2)
        archive_read_support_filter_program_signature(stream, "lbzip2 -d", "BZh", 3);
    if (parallelGzip || parallelBzip2 || writesNames) {
        struct sigaction action
        {
        };
        action.sa_handler = onBrokenPipe;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    }
    if (!parallelGzip)
        archive_read_support_filter_gzip(stream);
    if (!parallelBzip2)
        archive_read_support_filter_bzip2(stream);
    supportFilters(stream);
    if (reading.kind == Kind::SevenZip) {
        archive_read_support_format_7zip(in);
    } else if (reading.kind == Kind::Rar) {
        archive_read_support_format_rar(in);
        archive_read_support_format_rar5(in);
    } else if (reading.kind == Kind::Iso) {
        archive_read_support_format_iso9660(in);
    } else if (reading.kind == Kind::Tar) {
        // A zip's reader is set up with its source, and reads a zip alone.
        archive_read_support_format_tar(in);
        archive_read_support_format_cpio(in);
    }
}

// Opens `file` with the readers set up for it; `password` (or null)
// decrypts a zip's entries. Empty, or why it cannot be read. Opening starts
// the decompressor, if any.
std::string openArchive(Reading& reading, const char* file, const char* password)
{
    archive* in = reading.in.get();
    if (reading.kind == Kind::SevenZip) {
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            reading.storedNames = sevenzip::names(fd);
            ::close(fd);
        }
    }
    if (reading.kind == Kind::Zip) {
        std::string why = reading.zipSource.open(file);
        if (!why.empty())
            return why;
        if (zip::openReader(in, reading.zipSource, password) != ARCHIVE_OK)
            return errorOf(in, "cannot open");
    } else if (reading.kind != Kind::Tar) {
        if (archive_read_open_filename(in, file, BlockSize) != ARCHIVE_OK)
            return errorOf(in, "cannot open");
    } else {
        archive* stream = reading.stream.get();
        int opened;
        {
            const tool::QuietChild quiet;
            opened = archive_read_open_filename(stream, file, BlockSize);
        }
        archive_entry* whole = nullptr;
        if (opened != ARCHIVE_OK || archive_read_next_header(stream, &whole) != ARCHIVE_OK)
            return readErrorOf(stream, "cannot open");
        if (archive_read_open(in, &reading.decompressed, nullptr, Decompressed::read, nullptr) !=
            ARCHIVE_OK)
            return errorOf(in, "cannot open");
    }
    return std::string();
}

// Reads the header of the entry at `index`: ARCHIVE_EOF at the end of the
// archive, ARCHIVE_FATAL when the reading stopped at a damaged or cut
// header, else how the header was read.
int nextHeader(Reading& reading, size_t index, archive_entry*& entry)
{
    archive* in = reading.in.get();
    entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_WARN && reading.kind == Kind::Tar && keptAsStored(in))
        r = ARCHIVE_OK;
    if (r == ARCHIVE_EOF)
        return r;
    // libarchive's complaint about converting the name it had is moot once
    // the name is the stored one.
    if (r >= ARCHIVE_WARN && entry != nullptr &&
        takeStoredName(entry, reading.storedNames, index) && r == ARCHIVE_WARN && notConverted(in))
        r = ARCHIVE_OK;
    if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY || entry == nullptr)
        return ARCHIVE_FATAL;
    return r;
}

// The reading of `file` by `from` stopped at a damaged or cut header:
// nothing after this point can be trusted.
void damaged(const char* file, archive* from, Tally& tally)
{
    tally.stopPath = file;
    tally.stopWhy = from != nullptr ? errorOf(from, "damaged archive") : std::strerror(ENOMEM);
    complain(tally.stopPath, tally.stopWhy);
    tally.failed = true;
    tally.fatal = true;
}

// The end of a tar comes before the end of the compressed data, which is
// where the decompressor checks it; an archive cut or damaged there is not
// complete. 7z, RAR and zip check their own ends as they read; an ISO 9660
// image is read from the file, where missing data fails its entry.
void checkTarEnd(Reading& reading, const char* file, Tally& tally)
{
    if (tally.fatal || reading.kind != Kind::Tar)
        return;
    const std::string why = checkEnd(reading.stream.get());
    if (!why.empty()) {
        complain(file, why);
        tally.stopPath = file;
        tally.stopWhy = why;
        tally.failed = true;
    }
}

// untar -t -f ARCHIVE: prints each entry's name.
int listArchive(const Options& options)
{
    Reading reading;
    if (!reading.made()) {
        complain(options.file, std::strerror(ENOMEM));
        return ExitFailure;
    }
    setUp(reading, options.file, false);
    if (const std::string why = openArchive(reading, options.file, nullptr); !why.empty()) {
        complain(options.file, why);
        return ExitFailure;
    }
    Tally tally;
    for (size_t index = 0;; ++index) {
        archive_entry* entry = nullptr;
        const int r = nextHeader(reading, index, entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r == ARCHIVE_FATAL) {
            damaged(options.file, reading.in.get(), tally);
            break;
        }
        // A warning on the header is the expansion's to tell; the data is
        // skipped by the next header.
        const char* name = archive_entry_pathname(entry);
        const std::string line = tool::escaped(name != nullptr ? name : "") + '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    checkTarEnd(reading, options.file, tally);
    return tally.failed ? ExitFailure : 0;
}

// What every entry of an expansion shares.
struct Expansion
{
    const Options& options;
    archive* out;
    Decrypt decrypt;
    mode_t umask;
    const char* password; // or null
    // The workers' disk writers, closed with `out`: the folders they made
    // on the way get their modes once nothing more is written into them.
    std::vector<std::unique_ptr<archive, DiskFree>> writers;
};

// A zip is looked through first for the names it holds more than once
// (`plan`), and its files are inflated on every core; true when they were,
// and what is left is to be expanded in order.
bool expandZipFiles(Reading& reading, Expansion& x, zip::Plan& plan, Tally& tally)
{
    plan = zip::survey(reading.zipSource, x.password);
    const unsigned workers = zip::workers(plan.roles.size());
    if (workers <= 1 || plan.files.empty())
        return false;
    const zip::Expander expander{
        [&x](archive* from, archive* to, archive_entry* entry, int status, Tally& t) {
            expandEntry({from, to, entry, status, true, x.decrypt, x.umask}, t);
        },
        [file = x.options.file](archive* from, Tally& t) { damaged(file, from, t); },
        [&x] {
            archive* writer = diskWriter();
            if (writer != nullptr)
                x.writers.emplace_back(writer);
            return writer;
        },
        x.password};
    tally = zip::expandInParallel(reading.zipSource, plan, x.out, workers, expander);
    return true;
}

// Expands the entries in the archive's order, those the workers wrote
// (`inParallel`) only named to `names`.
void expandInOrder(Reading& reading, Expansion& x, const zip::Plan& plan, bool inParallel,
                   NamesOut& names, Tally& tally)
{
    for (size_t index = 0; !tally.fatal; ++index) {
        archive_entry* entry = nullptr;
        const int r = nextHeader(reading, index, entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r == ARCHIVE_FATAL) {
            damaged(x.options.file, reading.in.get(), tally);
            break;
        }
        const char* name = archive_entry_pathname(entry);
        names.name(name != nullptr ? name : "");
        const zip::Role role = plan.role(index);
        if (inParallel && (role == zip::Role::Folder || role == zip::Role::File))
            continue;
        expandEntry(
            {reading.in.get(), x.out, entry, r, role != zip::Role::Superseded, x.decrypt, x.umask},
            tally);
    }
}

// untar -C DIR -f ARCHIVE: expands the archive into DIR.
int expandArchive(const Options& options)
{
    // Opened first, so that a listing waiting on the pipe hears of every end.
    NamesOut names(options.namesTo);
    const auto fail = [&names](const char* path, const std::string& why, int status) {
        complain(path, why);
        names.end(path, why);
        return status;
    };

    Reading reading;
    std::unique_ptr<archive, DiskFree> out(diskWriter());
    if (!reading.made() || !out)
        return fail(options.file, std::strerror(ENOMEM), ExitFailure);
    setUp(reading, options.file, names.active());
    tool::Passphrase passphrase;
    const char* password = nullptr;
    if (options.passphraseFrom != nullptr) {
        const std::string why = tool::readPassphrase(options.passphraseFrom, passphrase.line);
        if (!why.empty())
            return fail(options.passphraseFrom, why, ExitPassword);
        password = passphrase.line;
    }
    const mode_t umask = ::umask(0);
    ::umask(umask);
    Expansion x{options,
                out.get(),
                reading.kind != Kind::Zip ? Decrypt::Cannot
                : password != nullptr     ? Decrypt::WithPassword
                                          : Decrypt::NoPassword,
                umask,
                password,
                {}};

    // The archive is opened first: its name is relative to where we started.
    if (const std::string why = openArchive(reading, options.file, password); !why.empty())
        return fail(options.file, why, ExitFailure);
    if (::chdir(options.dir) != 0)
        return fail(options.dir, std::strerror(errno), ExitFailure);

    Tally tally;
    zip::Plan plan;
    const bool inParallel = reading.kind == Kind::Zip && expandZipFiles(reading, x, plan, tally);
    expandInOrder(reading, x, plan, inParallel, names, tally);
    checkTarEnd(reading, options.file, tally);
    names.end(tally.stopPath, tally.stopWhy);

    // Folder permissions and times are set last, once nothing more is
    // written into them.
    const auto closing = [dir = options.dir, &tally](archive* writer) {
        if (archive_write_close(writer) != ARCHIVE_OK) {
            complain(dir, errorOf(writer, "cannot finish the folders"));
            tally.failed = true;
        }
    };
    for (const auto& writer : x.writers)
        closing(writer.get());
    closing(out.get());
    if (tally.password)
        return ExitPassword;
    if (tally.failed)
        return ExitFailure;
    return tally.skipped ? ExitSkipped : 0;
}

// Names that 7z, RAR 5 and Joliet store as Unicode are converted to the
// character type's encoding: under UTF-8 none is refused.
void useUtf8()
{
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace

int main(int argc, char** argv)
{
    useUtf8();
    const Options options = readOptions(argc, argv);
    switch (options.mode) {
    case Options::Mode::Help:
        std::fputs(UsageText, stdout);
        return 0;
    case Options::Mode::Usage:
        return usage(options.problem.c_str());
    case Options::Mode::ListNamesFrom:
        return listNamesFrom(options.namesFrom);
    case Options::Mode::List:
        return listArchive(options);
    case Options::Mode::Expand:
        return expandArchive(options);
    }
    return ExitUsage;
}
