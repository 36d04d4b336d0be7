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
// Deriving an entry's keys costs far more than encrypting a small file, so
// worker threads derive the keys of the next entries ahead, on every core,
// each with its own salt; an entry takes the next set when it begins.
//
// Built on nettle: libarchive, which ditto and untar use already, is linked
// against it on this system, so it adds no library to the program, and its
// AES, HMAC and PBKDF2 are the plain functions this layout needs (OpenSSL's
// counter mode counts big-endian and would be of no use here).

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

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

    // `password` stays the caller's, and must outlive this; `workers`
    // threads derive keys ahead.
    ZipAes(std::string_view password, unsigned workers);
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
    static constexpr size_t KeySize = 32; // AES-256
    // A salt and the keys derived with it: the encryption key, the
    // authentication key, the password check.
    struct Keys
    {
        std::array<unsigned char, SaltSize> salt{};
        std::array<unsigned char, 2 * KeySize + 2> derived{};
        int error = 0; // the random source failed
    };

    void derive();
    Keys nextKeys();
    void stop();
    void refill();
    void wipe();

    std::string_view m_password;
    std::mutex m_lock;
    std::condition_variable m_wanted;
    std::condition_variable m_made;
    std::deque<Keys> m_ahead;
    size_t m_maxAhead;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;

    aes256_ctx m_aes{};
    hmac_sha1_ctx m_mac{};
    uint64_t m_counter = 0;
    // Key stream made ahead, many blocks at once so that AES runs on whole
    // runs of blocks.
    std::array<unsigned char, 256 * AES_BLOCK_SIZE> m_stream{};
    size_t m_used = 0;
};

} // namespace ditto
