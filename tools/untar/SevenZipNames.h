// SPDX-License-Identifier: MIT
#pragma once

// The names of a 7z archive's entries as the archive stores them.
//
// 7z stores names as UTF-16. libarchive converts them to the locale's
// encoding and composes decomposed characters on the way: "e" + U+0301
// comes out as U+00E9, another name, and two entries whose names differ
// only so become one file. So the names are read here from the archive's
// own header, in the order in which libarchive hands out the entries, and
// turned into UTF-8 unit by unit, nothing composed. p7zip stores each byte
// of a name that is not UTF-8 as U+EF00 plus the byte; such a unit (U+EF80
// to U+EFFF) gives back its byte, the name the maker started from.
//
// The header is read when it is stored plain or compressed with LZMA alone,
// as 7-Zip and p7zip write it, and is at most MaxHeader bytes; otherwise,
// or when it does not read through, no names are given and libarchive's
// stand. libarchive reads the same header and fails on damage itself.

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace sevenzip {

constexpr uint64_t MaxHeader = 64 << 20;
// At most this many files, folders or packed streams: a header that claims
// more is left to libarchive, so that what is held here stays small.
constexpr uint64_t MaxItems = 1 << 22;

// The header's property IDs.
enum Id : uint64_t {
    End = 0x00,
    Header = 0x01,
    ArchiveProperties = 0x02,
    AdditionalStreamsInfo = 0x03,
    MainStreamsInfo = 0x04,
    FilesInfo = 0x05,
    PackInfo = 0x06,
    UnpackInfo = 0x07,
    SubStreamsInfo = 0x08,
    Size = 0x09,
    Crc = 0x0A,
    FolderId = 0x0B,
    CodersUnpackSize = 0x0C,
    NumUnpackStream = 0x0D,
    Name = 0x11,
    EncodedHeader = 0x17,
};

// Reads the header's bytes; any read past the end leaves it failed, and
// every value read after that is 0.
class Reader
{
public:
    Reader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    bool ok() const { return m_ok; }
    unsigned char byte()
    {
        if (!m_ok || m_at >= m_size) {
            m_ok = false;
            return 0;
        }
        return m_data[m_at++];
    }
    // A number in 7z's form: the first byte's leading one bits tell how
    // many bytes follow.
    uint64_t number()
    {
        const unsigned char first = byte();
        unsigned char mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0)
                return value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
            value |= static_cast<uint64_t>(byte()) << (8 * i);
            mask = static_cast<unsigned char>(mask >> 1);
        }
        return value;
    }
    // A count of things that each take at least one byte: never more than
    // the bytes left, nor than MaxItems.
    uint64_t count()
    {
        const uint64_t n = number();
        if (n > m_size - m_at || n > MaxItems)
            m_ok = false;
        return m_ok ? n : 0;
    }
    // A size in bytes: never more than the bytes left.
    uint64_t size()
    {
        const uint64_t n = number();
        if (n > m_size - m_at)
            m_ok = false;
        return m_ok ? n : 0;
    }
    const unsigned char* take(uint64_t n)
    {
        if (!m_ok || n > m_size - m_at) {
            m_ok = false;
            return nullptr;
        }
        const unsigned char* p = m_data + m_at;
        m_at += static_cast<size_t>(n);
        return p;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

// Which of `n` items have a check value; the values are passed over.
inline std::vector<bool> digests(Reader& r, uint64_t n)
{
    std::vector<bool> defined;
    if (n > MaxItems) {
        r.take(UINT64_MAX); // fails the reading
        return defined;
    }
    defined.assign(static_cast<size_t>(n), true);
    if (r.byte() == 0) {
        const unsigned char* bits = r.take((n + 7) / 8);
        for (size_t i = 0; bits != nullptr && i < defined.size(); ++i)
            defined[i] = (bits[i / 8] & (0x80 >> (i % 8))) != 0;
    }
    uint64_t values = 0;
    for (const bool d : defined)
        values += d ? 1 : 0;
    r.take(4 * values);
    return defined;
}

struct Coder
{
    std::string id;
    std::string properties;
};

struct Folder
{
    std::vector<Coder> coders;
    uint64_t outputs = 0;
    std::vector<uint64_t> sizes; // one per output
    bool checked = false;        // its data has a check value
    uint64_t streams = 1;        // the files it holds
};

struct Streams
{
    uint64_t packAt = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
};

inline bool readFolder(Reader& r, Folder& f)
{
    // 7-Zip itself takes at most 64 coders and streams to a folder.
    constexpr uint64_t MaxCoders = 64;
    const uint64_t coders = r.count();
    if (coders > MaxCoders)
        return false;
    uint64_t inputs = 0;
    for (uint64_t i = 0; i < coders && r.ok(); ++i) {
        const unsigned char flags = r.byte();
        if ((flags & 0x80) != 0)
            return false;
        Coder c;
        const unsigned char* id = r.take(flags & 0x0F);
        if (id != nullptr)
            c.id.assign(reinterpret_cast<const char*>(id), flags & 0x0F);
        uint64_t in = 1;
        uint64_t out = 1;
        if ((flags & 0x10) != 0) {
            in = r.count();
            out = r.count();
            if (in > MaxCoders || out > MaxCoders)
                return false;
        }
        if ((flags & 0x20) != 0) {
            const uint64_t size = r.size();
            const unsigned char* p = r.take(size);
            if (p != nullptr)
                c.properties.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
        }
        inputs += in;
        f.outputs += out;
        f.coders.push_back(std::move(c));
    }
    if (!r.ok() || f.outputs == 0 || inputs < f.outputs - 1)
        return false;
    const uint64_t bindPairs = f.outputs - 1;
    for (uint64_t i = 0; i < bindPairs && r.ok(); ++i) {
        r.number();
        r.number();
    }
    const uint64_t packed = inputs - bindPairs;
    if (packed > 1)
        for (uint64_t i = 0; i < packed && r.ok(); ++i)
            r.number();
    return r.ok();
}

inline bool readStreams(Reader& r, Streams& s)
{
    uint64_t id = r.number();
    if (id == PackInfo) {
        s.packAt = r.number();
        const uint64_t n = r.count();
        id = r.number();
        if (id == Size) {
            for (uint64_t i = 0; i < n && r.ok(); ++i)
                s.packSizes.push_back(r.number());
            id = r.number();
        }
        if (id == Crc) {
            digests(r, n);
            id = r.number();
        }
        if (id != End)
            return false;
        id = r.number();
    }
    if (id == UnpackInfo) {
        if (r.number() != FolderId)
            return false;
        const uint64_t n = r.count();
        if (r.byte() != 0) // folders kept elsewhere: not written by anyone
            return false;
        s.folders.resize(static_cast<size_t>(n));
        for (Folder& f : s.folders)
            if (!readFolder(r, f))
                return false;
        if (r.number() != CodersUnpackSize)
            return false;
        for (Folder& f : s.folders)
            for (uint64_t i = 0; i < f.outputs && r.ok(); ++i)
                f.sizes.push_back(r.number());
        id = r.number();
        if (id == Crc) {
            const std::vector<bool> defined = digests(r, n);
            for (size_t i = 0; i < defined.size() && i < s.folders.size(); ++i)
                s.folders[i].checked = defined[i];
            id = r.number();
        }
        if (id != End)
            return false;
        id = r.number();
    }
    if (id == SubStreamsInfo) {
        id = r.number();
        if (id == NumUnpackStream) {
            for (Folder& f : s.folders)
                f.streams = r.count();
            id = r.number();
        }
        if (id == Size) {
            for (const Folder& f : s.folders)
                for (uint64_t i = 1; i < f.streams && r.ok(); ++i)
                    r.number();
            id = r.number();
        }
        while (id != End && r.ok()) {
            if (id == Crc) {
                uint64_t n = 0;
                for (const Folder& f : s.folders)
                    n += f.streams == 1 && f.checked ? 0 : f.streams;
                digests(r, n);
            } else {
                r.take(r.size());
            }
            id = r.number();
        }
        id = r.number();
    }
    return id == End && r.ok();
}

// UTF-16 code units as UTF-8, unit by unit: a pair of surrogates is one
// character, a lone one stays as it is stored; p7zip's stand-ins for bytes
// give back the bytes.
inline std::string fromUnits(const unsigned char* p, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = static_cast<uint32_t>(p[2 * i] | p[2 * i + 1] << 8);
        if (c >= 0xEF80 && c <= 0xEFFF) {
            out += static_cast<char>(c & 0xFF);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t low = static_cast<uint32_t>(p[2 * i + 2] | p[2 * i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::vector<std::string> readNames(Reader& r)
{
    std::vector<std::string> names;
    uint64_t id = r.number();
    if (id == ArchiveProperties) {
        for (uint64_t type = r.number(); type != End && r.ok(); type = r.number())
            r.take(r.size());
        id = r.number();
    }
    for (const uint64_t streams : {AdditionalStreamsInfo, MainStreamsInfo}) {
        if (id != streams)
            continue;
        Streams s;
        if (!readStreams(r, s))
            return {};
        id = r.number();
    }
    if (id != FilesInfo)
        return {};
    const uint64_t files = r.count();
    for (uint64_t type = r.number(); type != End && r.ok(); type = r.number()) {
        const uint64_t size = r.size();
        const unsigned char* data = r.take(size);
        if (type != Name || data == nullptr)
            continue;
        // Inline names (not kept elsewhere), each ended by a zero unit.
        if (size == 0 || data[0] != 0)
            return {};
        names.clear();
        size_t start = 1;
        for (size_t i = 1; i + 1 < size; i += 2) {
            if (data[i] != 0 || data[i + 1] != 0)
                continue;
            names.push_back(fromUnits(data + start, (i - start) / 2));
            start = i + 2;
        }
    }
    if (!r.ok() || names.size() != files)
        return {};
    return names;
}

// Exactly `n` bytes at `at`, or nothing.
inline std::vector<unsigned char> readAt(int fd, uint64_t at, uint64_t n)
{
    std::vector<unsigned char> data(static_cast<size_t>(n));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t got =
            ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        done += static_cast<size_t>(got);
    }
    return data;
}

// LZMA data as libarchive's reader of .lzma files takes it: the coder's
// five bytes of properties and the size it unpacks to in front.
inline std::vector<unsigned char>
unpackLzma(const std::string& properties, const std::vector<unsigned char>& packed, uint64_t size)
{
    std::vector<unsigned char> stream(properties.begin(), properties.end());
    for (int i = 0; i < 8; ++i)
        stream.push_back(static_cast<unsigned char>(size >> (8 * i)));
    stream.insert(stream.end(), packed.begin(), packed.end());
    struct Free
    {
        void operator()(archive* a) const { archive_read_free(a); }
    };
    const std::unique_ptr<archive, Free> a(archive_read_new());
    if (!a)
        return {};
    archive_read_support_filter_lzma(a.get());
    archive_read_support_format_raw(a.get());
    archive_entry* entry = nullptr;
    if (archive_read_open_memory(a.get(), stream.data(), stream.size()) != ARCHIVE_OK ||
        archive_read_next_header(a.get(), &entry) != ARCHIVE_OK ||
        archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_LZMA)
        return {};
    std::vector<unsigned char> out(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out.size()) {
        const la_ssize_t got = archive_read_data(a.get(), out.data() + done, out.size() - done);
        if (got <= 0)
            return {};
        done += static_cast<size_t>(got);
    }
    return out;
}

// The names of the 7z archive open at `fd`, in the archive's order; empty
// when they cannot be read here.
inline std::vector<std::string> names(int fd)
{
    const std::vector<unsigned char> start = readAt(fd, 0, 32);
    if (start.size() != 32 || std::string(start.begin(), start.begin() + 6) != "7z\xBC\xAF\x27\x1C")
        return {};
    const auto le64 = [](const unsigned char* p) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    };
    const uint64_t offset = le64(&start[12]);
    const uint64_t size = le64(&start[20]);
    if (size == 0 || size > MaxHeader || offset > UINT64_MAX - 32 - size)
        return {};
    std::vector<unsigned char> header = readAt(fd, 32 + offset, size);
    Reader r(header.data(), header.size());
    uint64_t id = r.number();
    if (id == EncodedHeader) {
        Streams s;
        if (!readStreams(r, s) || s.packSizes.size() != 1 || s.folders.size() != 1)
            return {};
        const Folder& f = s.folders.front();
        if (f.coders.size() != 1 || f.coders.front().id != std::string("\x03\x01\x01", 3) ||
            f.coders.front().properties.size() != 5 || f.sizes.size() != 1 ||
            f.sizes.front() > MaxHeader || s.packSizes.front() > MaxHeader ||
            s.packAt > UINT64_MAX - 32 - s.packSizes.front())
            return {};
        header = unpackLzma(f.coders.front().properties,
                            readAt(fd, 32 + s.packAt, s.packSizes.front()), f.sizes.front());
        r = Reader(header.data(), header.size());
        id = r.number();
    }
    if (id != Header)
        return {};
    return readNames(r);
}

} // namespace sevenzip
