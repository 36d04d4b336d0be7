// SPDX-License-Identifier: MIT
#pragma once

// The PKZip container around entries whose data is already compressed: local
// headers, data, central directory and end records, with Zip64 records only
// where an entry, an offset or the entry count needs them, so that small
// archives stay readable by older tools.
//
// Written by hand because the packaged writers either compress themselves or,
// taking raw data, mark every Zip64 entry as made on MS-DOS, which makes
// readers drop its Unix permissions and read its links as plain files.
//
// Every entry carries what the archives of earlier versions carried: the
// time as an MS-DOS stamp in local time plus the exact seconds in UTC ("UT"),
// owner numbers ("ux"), the Unix type and permissions in the external
// attributes, and the UTF-8 flag only for names that are UTF-8 and not ASCII.
//
// With a password, the data of files is encrypted (ZipAes); folders and
// links are stored in clear, as their names are, since readers take a
// link's target from its data without decrypting it.

#include "FileSystem.h"
#include "ZipAes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ditto {

struct ZipEntry
{
    std::string name; // the stored bytes: folders end in '/'
    mode_t mode = 0;  // type and permission bits
    time_t mtime = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class ZipContainer
{
public:
    static constexpr int Stored = 0;
    static constexpr int Deflated = 8;

    // Writes to `fd` from its start; `path` names the archive in messages.
    // With `aes`, which must outlive this, files are encrypted.
    ZipContainer(int fd, std::string path, ZipAes* aes = nullptr);

    // An entry whose data is all at hand.
    void add(const ZipEntry& entry, int method, uint32_t crc, uint64_t size, const void* data,
             size_t dataSize);

    // An entry deflated in pieces: the header now, the data as it comes, the
    // check sum and sizes written into the header at the end. `size` is the
    // size the data will have once inflated.
    void begin(const ZipEntry& entry, uint64_t size);
    void append(const void* data, size_t dataSize);
    void end(uint32_t crc);

    // The central directory and the end records.
    void finish();

private:
    struct Header
    {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        bool zip64 = false; // sizes in a Zip64 record, in both headers
        uint64_t offset = 0;
        // Encrypted: `method` is the AES marker, this the method the data
        // is compressed with under the encryption.
        bool encrypted = false;
        uint16_t realMethod = 0;
    };

    Header headerFor(const ZipEntry& entry, int method, uint64_t size) const;
    void writeLocal(const ZipEntry& entry, const Header& h);
    void addCentral(const ZipEntry& entry, const Header& h);
    static void putSharedFields(std::string& out, const Header& h, size_t nameSize,
                                size_t extraSize);
    void put(const void* data, size_t size);
    void flush();
    void writeOut(const void* data, size_t size);
    void patch(uint64_t offset, const void* data, size_t size);
    // The data of the current entry, encrypted when it is.
    void putData(const Header& h, const void* data, size_t size);
    void putAesHeader();
    void putAesMac();

    int m_fd;
    EarlyWriteback m_writeback;
    std::string m_path;
    ZipAes* m_aes;
    std::vector<unsigned char> m_encrypted; // reused for each piece
    std::vector<unsigned char> m_buffer;    // not yet written, ends at m_offset
    uint64_t m_offset = 0;                  // of the next byte
    std::string m_central;
    uint64_t m_entries = 0;

    // The entry being written in pieces.
    ZipEntry m_entry;
    Header m_header;
};

} // namespace ditto
