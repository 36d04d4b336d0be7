// SPDX-License-Identifier: MIT
#include "ZipSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zip {

namespace {

// Feeds a zip archive to libarchive through callbacks, with certain header bytes changed on the
// way while the file itself stays as it is. Opening a source finds the end record, walks the
// central directory and the local headers it points to, and collects the changes in a list sorted
// by file position. The read callback lays that list over each block. A second source can copy a
// finished list instead of walking the directory again. Each source keeps its own position and
// reads with pread, so sources sharing one open file do not disturb each other.
constexpr uint16_t Utf8Mark = 1 << 11;
constexpr uint16_t UnicodePathField = 0x7075;
constexpr size_t EndSize = 22;
constexpr size_t MaxComment = 0xFFFF;
constexpr unsigned char UnixMadeBy = 3;
constexpr unsigned char PipeType = 0x10;   // S_IFIFO >> 8
constexpr unsigned char SocketType = 0xC0; // S_IFSOCK >> 8

} // namespace

// Loops because pread may return fewer bytes than asked. Reaching the end of the file before `n`
// bytes is a failure and may leave the buffer partly filled; `n` of 0 succeeds without reading.
bool readAt(int fd, int64_t at, void* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, n - done,
                                    static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Searches backwards, so the acceptable record nearest the end of the file wins. Callers recognise
// failure by a negative `at`.
End findEnd(int fd, int64_t size)
{
    End end;
    // The comment's length is a 16-bit field, so the record starts at most 22 + 65535 = 65557
    // bytes before the end.
    const size_t tail =
        static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(EndSize + MaxComment)));
    if (tail < EndSize)
        return end;
    std::vector<unsigned char> t(tail);
    if (!readAt(fd, size - static_cast<int64_t>(tail), t.data(), tail))
        return end;
    // The test comes before the decrement, so the unsigned index never wraps inside the loop. With
    // a tail of 100 bytes, the body sees 78 down to 0, and 78 + 22 is exactly 100.
    for (size_t i = tail - EndSize + 1; i-- > 0;) {
        const unsigned char* p = t.data() + i;
        // The signature may also turn up inside a comment, so the comment length must fit too.
        // Bytes left over after the comment are accepted.
        if (!signature(p, 5, 6) || i + EndSize + le16(p + 20) > tail)
            continue;
        End e;
        e.at = size - static_cast<int64_t>(tail - i);
        e.dirEnd = e.at;
        // 0xFFFF sends the reader to the Zip64 record for the value, so it does not count as a
        // split archive.
        e.split = (le16(p + 4) != 0 && le16(p + 4) != 0xFFFF) ||
                  (le16(p + 6) != 0 && le16(p + 6) != 0xFFFF);
        e.entries = le16(p + 10);
        e.dirSize = le32(p + 12);
        e.dirOffset = le32(p + 16);
        // Zip64: a locator just before, pointing to the larger end record,
        // which lies just before the locator unless a prefix moved it.
        unsigned char locator[20];
        if (e.at >= 20 + 56 && readAt(fd, e.at - 20, locator, sizeof locator) &&
            signature(locator, 6, 7)) {
            unsigned char big[56];
            int64_t bigAt = static_cast<int64_t>(le64(locator + 8));
            // With data put in front of the zip, the stored offset points too early. The place
            // directly before the locator is then tried instead.
            if (bigAt < 0 || bigAt > e.at - 20 - 56 || !readAt(fd, bigAt, big, sizeof big) ||
                !signature(big, 6, 6))
                bigAt = e.at - 20 - 56;
            if (readAt(fd, bigAt, big, sizeof big) && signature(big, 6, 6)) {
                // The directory now ends where the Zip64 record begins; survey() counts back from
                // here to find its start.
                e.dirEnd = bigAt;
                e.split = le32(big + 16) != 0 || le32(big + 20) != 0 || le32(locator + 16) > 1;
                e.entries = le64(big + 32);
                e.dirSize = le64(big + 40);
                e.dirOffset = le64(big + 48);
            }
        }
        if (e.dirSize > static_cast<uint64_t>(e.dirEnd))
            continue;
        return e;
    }
    return end;
}

bool isZip(int fd, int64_t size)
{
    unsigned char head[4] = {};
    if (size >= 4 && readAt(fd, 0, head, sizeof head) &&
        (signature(head, 3, 4) || signature(head, 5, 6)))
        return true;
    return findEnd(fd, size).at >= 0;
}

Source::~Source()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string Source::open(const char* path)
{
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return std::strerror(errno);
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    m_size = st.st_size;
    return survey();
}

std::string Source::openLike(const Source& other)
{
    m_fd = ::fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        return std::strerror(errno);
    m_size = other.m_size;
    m_patches = other.m_patches;
    return {};
}

// The archive keeps a pointer to this source, so the source must neither move nor go away before
// the archive is freed. The callbacks are set first because opening already reads through them.
int Source::attach(archive* a)
{
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &Source::read);
    archive_read_set_seek_callback(a, &Source::seek);
    archive_read_set_skip_callback(a, &Source::skip);
    return archive_read_open1(a);
}

// Reads the central directory and each entry's local header for the
// places to change; empty, or why the archive is refused.
std::string Source::survey()
{
    const End end = findEnd(m_fd, m_size);
    // Not a refusal: without an end record nothing is changed, and libarchive judges the bytes as
    // they are.
    if (end.at < 0)
        return {};
    if (end.split)
        return "a part of an archive split over several files, which is not read";
    const int64_t dirStart = end.dirEnd - static_cast<int64_t>(end.dirSize);
    // Offsets count from the start of the zip part of the file, which
    // cannot begin before the file does.
    if (end.dirOffset > static_cast<uint64_t>(dirStart))
        return {};
    // If 1000 bytes precede the zip, a directory found at 6000 has a stored offset of 5000. The
    // base is then 1000, and a local header stored as 200 is read at 1200.
    const int64_t base = dirStart - static_cast<int64_t>(end.dirOffset);
    int64_t at = dirStart;
    for (uint64_t n = 0; n < end.entries && at + 46 <= end.dirEnd; ++n) {
        unsigned char h[46];
        if (!readAt(m_fd, at, h, sizeof h) || !signature(h, 1, 2))
            break;
        const uint16_t flags = le16(h + 8);
        const size_t nameSize = le16(h + 28);
        const size_t extraSize = le16(h + 30);
        const int64_t extraAt = at + 46 + static_cast<int64_t>(nameSize);
        std::vector<unsigned char> extra(extraSize);
        if (!readAt(m_fd, extraAt, extra.data(), extraSize))
            break;
        if ((flags & Utf8Mark) != 0) {
            unmark(at + 8);
            hideUnicodePath(extra, extraAt);
        }
        // The file type is in the top four bits of the Unix mode, the
        // high half of the external attributes.
        if (h[5] == UnixMadeBy && (h[41] & 0xF0) == PipeType && le32(h + 24) == 0)
            m_patches.push_back({at + 41, 0x0F, SocketType});
        const int64_t local = localHeader(h, extra);
        // The upper bound also keeps the sum below from overflowing, since a Zip64 offset can be
        // as large as INT64_MAX.
        if (local >= 0 && local <= m_size - base)
            surveyLocal(base + local);
        at = extraAt + static_cast<int64_t>(extraSize) + le16(h + 32);
    }
    // Changes to local headers are collected between those to the directory, so they are out of
    // file order; the binary search in read() needs them sorted.
    std::sort(m_patches.begin(), m_patches.end());
    return {};
}

// The offset of an entry's local header, from its central header and
// Zip64 field: -1 when it cannot be told.
int64_t Source::localHeader(const unsigned char* h, const std::vector<unsigned char>& extra)
{
    const uint32_t offset = le32(h + 42);
    if (offset != 0xFFFFFFFF)
        return offset;
    // The Zip64 field holds, in this order, only the values that did not
    // fit: the sizes, then the offset.
    const size_t skipped =
        (le32(h + 24) == 0xFFFFFFFF ? 8U : 0U) + (le32(h + 20) == 0xFFFFFFFF ? 8U : 0U);
    for (size_t i = 0; i + 4 <= extra.size();) {
        const size_t size = le16(&extra[i + 2]);
        if (i + 4 + size > extra.size())
            break;
        // With both sizes moved to this field, 16 bytes are skipped and the field must hold at
        // least 24. Masking the top bit keeps the result from looking like the -1 of failure.
        if (le16(&extra[i]) == 0x0001 && skipped + 8 <= size)
            return static_cast<int64_t>(le64(&extra[i + 4 + skipped]) & INT64_MAX);
        i += 4 + size;
    }
    return -1;
}

void Source::surveyLocal(int64_t at)
{
    unsigned char h[30];
    if (at < 0 || !readAt(m_fd, at, h, sizeof h) || !signature(h, 3, 4))
        return;
    if ((le16(h + 6) & Utf8Mark) == 0)
        return;
    unmark(at + 6);
    const int64_t extraAt = at + 30 + le16(h + 26);
    std::vector<unsigned char> extra(le16(h + 28));
    if (readAt(m_fd, extraAt, extra.data(), extra.size()))
        hideUnicodePath(extra, extraAt);
}

// Clears the UTF-8 mark of the flags at `flagsAt`.
void Source::unmark(int64_t flagsAt)
{
    // Flags are stored low byte first, so bit 11 is 0x08 in the second byte. Keeping 0xF7 turns
    // flags of 0x0808 into 0x0008.
    m_patches.push_back({flagsAt + 1, static_cast<unsigned char>(~(Utf8Mark >> 8)), 0});
}

// Gives every Unicode Path field among `extra` (read at `at`) an ID that
// no reader knows.
void Source::hideUnicodePath(const std::vector<unsigned char>& extra, int64_t at)
{
    for (size_t i = 0; i + 4 <= extra.size();) {
        if (le16(&extra[i]) == UnicodePathField) {
            // Only the two ID bytes change, to 0xFFFF. The size stays, so a reader can still step
            // to the fields behind.
            m_patches.push_back({at + static_cast<int64_t>(i), 0, 0xFF});
            m_patches.push_back({at + static_cast<int64_t>(i) + 1, 0, 0xFF});
        }
        i += 4 + static_cast<size_t>(le16(&extra[i + 2]));
    }
}

la_ssize_t Source::read(archive* a, void* data, const void** buffer)
{
    auto* s = static_cast<Source*>(data);
    s->m_block.resize(BlockSize);
    ssize_t got;
    do
        got = ::pread(s->m_fd, s->m_block.data(), BlockSize, static_cast<off_t>(s->m_pos));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        archive_set_error(a, errno, "cannot read the archive");
        return -1;
    }
    const int64_t from = s->m_pos;
    const int64_t to = from + got;
    // Each change covers a single byte, so none straddles two blocks. In a block read from 1000, a
    // change at 1030 alters index 30.
    auto p = std::lower_bound(s->m_patches.begin(), s->m_patches.end(), Patch{from, 0, 0});
    for (; p != s->m_patches.end() && p->at < to; ++p) {
        unsigned char& byte = s->m_block[static_cast<size_t>(p->at - from)];
        byte = static_cast<unsigned char>((byte & p->keep) | p->set);
    }
    s->m_pos = to;
    *buffer = s->m_block.data();
    return got;
}

la_int64_t Source::seek(archive*, void* data, la_int64_t offset, int whence)
{
    auto* s = static_cast<Source*>(data);
    const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->m_pos : s->m_size;
    // Refuses a position before the start and a sum that would overflow. One past the end is
    // allowed, and the next read there returns 0 bytes.
    if (offset < -from || offset > INT64_MAX - from)
        return ARCHIVE_FATAL;
    s->m_pos = from + offset;
    return s->m_pos;
}

la_int64_t Source::skip(archive*, void* data, la_int64_t request)
{
    auto* s = static_cast<Source*>(data);
    // Stops at the end of the file, and gives 0 when a seek has already gone beyond it.
    const int64_t step = std::max<int64_t>(0, std::min<int64_t>(request, s->m_size - s->m_pos));
    s->m_pos += step;
    return step;
}

} // namespace zip
