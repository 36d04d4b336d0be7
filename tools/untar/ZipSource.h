// SPDX-License-Identifier: MIT
#pragma once

// A zip archive handed to libarchive so that its names come out byte for
// byte.
//
// libarchive takes a name that is not marked as UTF-8 as its bytes, but
// converts one that is marked (general purpose flag bit 11), and the name of
// an Info-ZIP Unicode Path field (0x7075), to the locale's form, composing
// decomposed characters on the way: "e" + U+0301 would come out as U+00E9,
// another name than the one stored. So the archive is read through callbacks
// that clear that mark in every local and central header as the bytes go by,
// and put the Unicode Path field of a marked entry out of sight (the marked
// name is already UTF-8, as the writer stored it). An unmarked name with a
// Unicode Path field is still named by that field, as the writer meant.
// Nothing else changes: the mark tells only how names are encoded, and no
// check value covers the headers.
//
// libarchive also takes an entry that a Unix writer marked as a named pipe
// for a regular file, as Info-ZIP's zip stores the data it read through a
// pipe under the pipe's own mode. Such an entry that holds data stays so; one
// without data is a named pipe and nothing else, and is handed on as a
// socket, so that it is left out and named as every special entry is.
//
// The places to change are found from the central directory, read here
// first (Zip64 included, and a self-extracting archive whose offsets count
// from the start of its zip part). An archive whose directory cannot be
// read is passed on as it is, for libarchive to tell what is wrong with it.
// An archive split over several files is refused: its other parts are not
// read.

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {

inline uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const unsigned char* p)
{
    return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}
inline uint64_t le64(const unsigned char* p)
{
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

inline bool signature(const unsigned char* p, char a, char b)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

// Exactly `n` bytes at `at`, or false.
bool readAt(int fd, int64_t at, void* buffer, size_t n);

// The end of the central directory: where the directory lies and how many
// entries it holds.
struct End
{
    int64_t at = -1;    // the end record; -1 when there is none
    int64_t dirEnd = 0; // where the directory ends (a Zip64 end record follows it)
    uint64_t entries = 0;
    uint64_t dirSize = 0;
    uint64_t dirOffset = 0;
    bool split = false;
};

// The last end record of the file, found in its last 64 KiB: its comment
// must end within the file, and the directory it names must lie before it.
End findEnd(int fd, int64_t size);

// Whether the file is a zip archive: a local header or an empty archive's
// end record at its start, or an end record at its end (a self-extracting
// archive, the last part of a split one).
bool isZip(int fd, int64_t size);

class Source
{
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    // Opens a regular file; empty, or why not.
    std::string open(const char* path);

    // Reads the same archive as `other` does, the same way, through a
    // descriptor of its own (pread only, so the two never share a position);
    // empty, or why not.
    std::string openLike(const Source& other);

    bool isOpen() const { return m_fd >= 0; }

    // Hands the archive to `a`, through the callbacks below.
    int attach(archive* a);

private:
    // A byte to change as it is read: kept bits, then set bits.
    struct Patch
    {
        int64_t at;
        unsigned char keep;
        unsigned char set;
        bool operator<(const Patch& o) const { return at < o.at; }
    };

    std::string survey();
    static int64_t localHeader(const unsigned char* h, const std::vector<unsigned char>& extra);
    void surveyLocal(int64_t at);
    void unmark(int64_t flagsAt);
    void hideUnicodePath(const std::vector<unsigned char>& extra, int64_t at);
    static la_ssize_t read(archive* a, void* data, const void** buffer);
    static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence);
    static la_int64_t skip(archive*, void* data, la_int64_t request);

    static constexpr size_t BlockSize = 64 * 1024;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_pos = 0;
    std::vector<Patch> m_patches;
    std::vector<unsigned char> m_block;
};

} // namespace zip
