// SPDX-License-Identifier: MIT
#pragma once

// Encrypts zip entries with AES-256 in the WinZip AE-2 layout, which the
// common archivers and libarchive read: each entry's data is preceded by a
// 16-byte salt and a 2-byte password check and followed by a 10-byte
// HMAC-SHA1 of the encrypted data. The keys are derived from the password
// and the entry's salt (PBKDF2-HMAC-SHA1, 1000 rounds); the data is
// encrypted in counter mode with a little-endian counter from 1. Every entry
// gets a fresh salt from the system's random source, so that no two entries
// share a key stream.
//
// Built on nettle: libarchive, which ditto and untar use already, is linked
// against it on this system, so it adds no library to the program, and its
// AES, HMAC and PBKDF2 are the plain functions this layout needs (OpenSSL's
// counter mode counts big-endian and would be of no use here).

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ditto {

class ZipAes
{
public:
    static constexpr size_t SaltSize = 16;
    static constexpr size_t HeaderSize = SaltSize + 2; // salt, password check
    static constexpr size_t MacSize = 10;
    static constexpr size_t Overhead = HeaderSize + MacSize;
    // The extra field that marks an entry so encrypted.
    static constexpr uint16_t ExtraTag = 0x9901;
    static constexpr uint16_t Method = 99;

    // `password` stays the caller's, and must outlive this.
    explicit ZipAes(std::string_view password);
    ZipAes(const ZipAes&) = delete;
    ZipAes& operator=(const ZipAes&) = delete;
    ~ZipAes();

    // Starts an entry: its salt and password check, to be written before
    // its data.
    std::array<unsigned char, HeaderSize> begin();
    // Encrypts the next `size` bytes of the entry's data in place.
    void encrypt(unsigned char* data, size_t size);
    // Ends the entry: the authentication code to be written after its data.
    // The entry's keys are wiped.
    std::array<unsigned char, MacSize> end();

private:
    void refill();
    void wipe();

    std::string_view m_password;
    aes256_ctx m_aes{};
    hmac_sha1_ctx m_mac{};
    uint64_t m_counter = 0;
    // Key stream made ahead, many blocks at once so that AES runs on whole
    // runs of blocks.
    std::array<unsigned char, 256 * AES_BLOCK_SIZE> m_stream{};
    size_t m_used = 0;
};

} // namespace ditto
