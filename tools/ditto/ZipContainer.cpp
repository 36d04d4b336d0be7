// SPDX-License-Identifier: MIT
#include "ZipContainer.h"

#include "Ditto.h"
#include "FileSystem.h"
#include "Names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace ditto {

namespace {

constexpr size_t BufferSize = 1 << 20;
constexpr uint32_t Max32 = 0xffffffffu;
constexpr uint16_t Max16 = 0xffffu;
// An entry this large may deflate past 32 bits (random data grows by a few
// bytes per block), so its sizes go into a Zip64 record from the start.
constexpr uint64_t Zip64From = 0xff000000u;

constexpr uint16_t MadeByUnix = 3 << 8;
constexpr uint16_t Version = 20;
constexpr uint16_t Version64 = 45;
// What readers of AES entries ask for.
constexpr uint16_t VersionAes = 51;
constexpr uint16_t EncryptedFlag = 1 << 0;
constexpr uint16_t Utf8Flag = 1 << 11;

constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;

void le16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void le64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t clamp32(uint64_t v)
{
    return v >= Max32 ? Max32 : static_cast<uint32_t>(v);
}

bool hasNonAscii(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
}

// The MS-DOS stamp of a time, in local time as readers expect it, held to
// the years it can express.
std::pair<uint16_t, uint16_t> dosTimeDate(time_t t)
{
    struct tm local
    {
    };
    if (::localtime_r(&t, &local) == nullptr || local.tm_year < 80)
        return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    if (local.tm_year > 207)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    const auto time =
        static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    const auto date = static_cast<uint16_t>(((local.tm_year - 80) << 9) |
                                            ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

// The records every entry carries in both headers: the time in UTC, when it
// fits the record's 32 bits, and the owner numbers.
std::string commonExtra(const ZipEntry& entry)
{
    std::string extra;
    if (entry.mtime >= INT32_MIN && entry.mtime <= INT32_MAX) {
        le16(extra, 0x5455);
        le16(extra, 5);
        extra += '\x01'; // modification time only
        le32(extra, static_cast<uint32_t>(static_cast<int32_t>(entry.mtime)));
    }
    le16(extra, 0x7875);
    le16(extra, 11);
    extra += '\x01'; // version of the record
    extra += '\x04';
    le32(extra, static_cast<uint32_t>(entry.uid));
    extra += '\x04';
    le32(extra, static_cast<uint32_t>(entry.gid));
    return extra;
}

// The AE-2 record: the data's check sum is not stored (the authentication
// code stands for it), the key is AES-256, and the real method follows.
std::string aesExtra(uint16_t realMethod)
{
    std::string extra;
    le16(extra, ZipAes::ExtraTag);
    le16(extra, 7);
    le16(extra, 2); // AE-2
    extra += "AE";
    extra += '\x03'; // AES-256
    le16(extra, realMethod);
    return extra;
}

uint16_t versionNeeded(bool zip64, bool encrypted)
{
    return encrypted ? VersionAes : zip64 ? Version64 : Version;
}

} // namespace

ZipContainer::ZipContainer(int fd, std::string path, ZipAes* aes)
    : m_fd(fd), m_writeback(fd), m_path(std::move(path)), m_aes(aes)
{
    m_buffer.reserve(BufferSize);
}

ZipContainer::Header ZipContainer::headerFor(const ZipEntry& entry, int method, uint64_t size) const
{
    if (entry.name.size() > Max16)
        fail(entry.name, "name too long for a zip archive");
    Header h;
    h.method = static_cast<uint16_t>(method);
    if (m_aes != nullptr && S_ISREG(entry.mode)) {
        h.encrypted = true;
        h.realMethod = h.method;
        h.method = ZipAes::Method;
        h.flags |= EncryptedFlag;
    }
    if (isUtf8(entry.name) && hasNonAscii(entry.name))
        h.flags |= Utf8Flag;
    std::tie(h.dosTime, h.dosDate) = dosTimeDate(entry.mtime);
    h.size = size;
    h.offset = m_offset;
    return h;
}

// The fields the local and the central header share, from the flags to the
// extra field's length.
void ZipContainer::putSharedFields(std::string& out, const Header& h, size_t nameSize,
                                   size_t extraSize)
{
    le16(out, h.flags);
    le16(out, h.method);
    le16(out, h.dosTime);
    le16(out, h.dosDate);
    le32(out, h.crc);
    le32(out, h.zip64 ? Max32 : static_cast<uint32_t>(h.compressed));
    le32(out, h.zip64 ? Max32 : static_cast<uint32_t>(h.size));
    le16(out, static_cast<uint16_t>(nameSize));
    le16(out, static_cast<uint16_t>(extraSize));
}

void ZipContainer::writeLocal(const ZipEntry& entry, const Header& h)
{
    std::string extra;
    if (h.zip64) {
        le16(extra, 0x0001);
        le16(extra, 16);
        le64(extra, h.size);
        le64(extra, h.compressed);
    }
    extra += commonExtra(entry);
    if (h.encrypted)
        extra += aesExtra(h.realMethod);

    std::string out;
    out.reserve(LocalHeaderSize + entry.name.size() + extra.size());
    le32(out, 0x04034b50);
    le16(out, versionNeeded(h.zip64, h.encrypted));
    putSharedFields(out, h, entry.name.size(), extra.size());
    out += entry.name;
    out += extra;
    put(out.data(), out.size());
}

void ZipContainer::addCentral(const ZipEntry& entry, const Header& h)
{
    const bool farOffset = h.offset >= Max32;
    std::string extra;
    if (h.zip64 || farOffset) {
        le16(extra, 0x0001);
        le16(extra, static_cast<uint16_t>((h.zip64 ? 16 : 0) + (farOffset ? 8 : 0)));
        if (h.zip64) {
            le64(extra, h.size);
            le64(extra, h.compressed);
        }
        if (farOffset)
            le64(extra, h.offset);
    }
    extra += commonExtra(entry);
    if (h.encrypted)
        extra += aesExtra(h.realMethod);
    const bool zip64 = h.zip64 || farOffset;

    std::string& out = m_central;
    le32(out, 0x02014b50);
    le16(out, MadeByUnix | versionNeeded(zip64, h.encrypted));
    le16(out, versionNeeded(zip64, h.encrypted));
    putSharedFields(out, h, entry.name.size(), extra.size());
    le16(out, 0); // comment
    le16(out, 0); // disk
    le16(out, 0); // internal attributes
    le32(out, static_cast<uint32_t>(entry.mode & (S_IFMT | 07777)) << 16);
    le32(out, clamp32(h.offset));
    out += entry.name;
    out += extra;
    ++m_entries;
}

void ZipContainer::add(const ZipEntry& entry, int method, uint32_t crc, uint64_t size,
                       const void* data, size_t dataSize)
{
    Header h = headerFor(entry, method, size);
    h.crc = h.encrypted ? 0 : crc;
    h.compressed = dataSize + (h.encrypted ? ZipAes::Overhead : 0);
    h.zip64 = size >= Max32 || h.compressed >= Max32;
    writeLocal(entry, h);
    if (h.encrypted)
        putAesHeader();
    putData(h, data, dataSize);
    if (h.encrypted)
        putAesMac();
    addCentral(entry, h);
}

void ZipContainer::begin(const ZipEntry& entry, uint64_t size)
{
    m_header = headerFor(entry, Deflated, size);
    m_header.zip64 = size >= Zip64From;
    m_entry = entry;
    writeLocal(m_entry, m_header);
    if (m_header.encrypted) {
        putAesHeader();
        m_header.compressed += ZipAes::HeaderSize;
    }
}

void ZipContainer::append(const void* data, size_t dataSize)
{
    m_header.compressed += dataSize;
    putData(m_header, data, dataSize);
}

void ZipContainer::end(uint32_t crc)
{
    Header& h = m_header;
    h.crc = h.encrypted ? 0 : crc;
    if (h.encrypted) {
        putAesMac();
        h.compressed += ZipAes::MacSize;
    }
    if (!h.zip64 && h.compressed >= Max32)
        fail(m_path, "an entry grew past 4 GiB when compressed");
    std::string fields;
    le32(fields, h.crc);
    if (h.zip64) {
        patch(h.offset + 14, fields.data(), fields.size());
        std::string sizes;
        le64(sizes, h.size);
        le64(sizes, h.compressed);
        // The Zip64 record comes first among the extras, after its own tag
        // and length.
        patch(h.offset + LocalHeaderSize + m_entry.name.size() + 4, sizes.data(), sizes.size());
    } else {
        le32(fields, static_cast<uint32_t>(h.compressed));
        le32(fields, static_cast<uint32_t>(h.size));
        patch(h.offset + 14, fields.data(), fields.size());
    }
    addCentral(m_entry, h);
}

void ZipContainer::finish()
{
    const uint64_t start = m_offset;
    const uint64_t size = m_central.size();
    put(m_central.data(), m_central.size());
    std::string().swap(m_central);

    std::string out;
    if (m_entries >= Max16 || start >= Max32 || size >= Max32) {
        const uint64_t record = m_offset;
        le32(out, 0x06064b50);
        le64(out, 44); // the record's size after this field
        le16(out, MadeByUnix | Version64);
        le16(out, Version64);
        le32(out, 0); // this disk
        le32(out, 0); // disk of the central directory
        le64(out, m_entries);
        le64(out, m_entries);
        le64(out, size);
        le64(out, start);
        le32(out, 0x07064b50);
        le32(out, 0); // disk of the record above
        le64(out, record);
        le32(out, 1); // disks in all
    }
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    const auto count = static_cast<uint16_t>(std::min<uint64_t>(m_entries, Max16));
    le16(out, count);
    le16(out, count);
    le32(out, clamp32(size));
    le32(out, clamp32(start));
    le16(out, 0); // comment
    put(out.data(), out.size());
    flush();
}

void ZipContainer::put(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (m_buffer.size() + size > BufferSize) {
        flush();
        if (size >= BufferSize) {
            writeOut(bytes, size);
            m_offset += size;
            return;
        }
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    m_offset += size;
}

void ZipContainer::flush()
{
    if (m_buffer.empty())
        return;
    writeOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void ZipContainer::writeOut(const void* data, size_t size)
{
    if (!writeAll(m_fd, static_cast<const char*>(data), size))
        fail(m_path, errno);
    m_writeback.wrote(size);
}

void ZipContainer::putData(const Header& h, const void* data, size_t size)
{
    if (!h.encrypted) {
        put(data, size);
        return;
    }
    // Encrypted in a buffer of our own: the plain data stays the caller's.
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_encrypted.assign(bytes, bytes + size);
    m_aes->encrypt(m_encrypted.data(), m_encrypted.size());
    put(m_encrypted.data(), m_encrypted.size());
}

void ZipContainer::putAesHeader()
{
    const auto header = m_aes->begin();
    put(header.data(), header.size());
}

void ZipContainer::putAesMac()
{
    const auto mac = m_aes->end();
    put(mac.data(), mac.size());
}

// Rewrites bytes already put, in the buffer or in the file.
void ZipContainer::patch(uint64_t offset, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint64_t buffered = m_offset - m_buffer.size();
    while (size > 0 && offset < buffered) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffered - offset));
        const ssize_t written = ::pwrite(m_fd, bytes, n, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(m_path, written < 0 ? errno : EIO);
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    if (size > 0)
        std::memcpy(m_buffer.data() + (offset - buffered), bytes, size);
}

} // namespace ditto
