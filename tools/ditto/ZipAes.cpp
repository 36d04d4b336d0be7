// SPDX-License-Identifier: MIT
#include "ZipAes.h"

#include "Ditto.h"

#include <nettle/pbkdf2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace ditto {

namespace {

constexpr size_t KeySize = 32; // AES-256
constexpr unsigned Rounds = 1000;

void randomBytes(unsigned char* out, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("the system's random source", n < 0 ? errno : EIO);
        out += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

ZipAes::ZipAes(std::string_view password) : m_password(password)
{
    m_used = m_stream.size();
}

ZipAes::~ZipAes()
{
    wipe();
}

void ZipAes::wipe()
{
    explicit_bzero(&m_aes, sizeof m_aes);
    explicit_bzero(&m_mac, sizeof m_mac);
    explicit_bzero(m_stream.data(), m_stream.size());
    m_used = m_stream.size();
    m_counter = 0;
}

std::array<unsigned char, ZipAes::HeaderSize> ZipAes::begin()
{
    std::array<unsigned char, HeaderSize> header{};
    randomBytes(header.data(), SaltSize);
    // The encryption key, the authentication key, the password check.
    std::array<unsigned char, 2 * KeySize + 2> keys{};
    pbkdf2_hmac_sha1(m_password.size(), reinterpret_cast<const uint8_t*>(m_password.data()), Rounds,
                     SaltSize, header.data(), keys.size(), keys.data());
    aes256_set_encrypt_key(&m_aes, keys.data());
    hmac_sha1_set_key(&m_mac, KeySize, keys.data() + KeySize);
    header[SaltSize] = keys[2 * KeySize];
    header[SaltSize + 1] = keys[2 * KeySize + 1];
    explicit_bzero(keys.data(), keys.size());
    m_counter = 0;
    m_used = m_stream.size();
    return header;
}

void ZipAes::refill()
{
    for (size_t block = 0; block < m_stream.size(); block += AES_BLOCK_SIZE) {
        ++m_counter;
        for (size_t i = 0; i < 8; ++i)
            m_stream[block + i] = static_cast<unsigned char>(m_counter >> (8 * i));
        std::memset(m_stream.data() + block + 8, 0, AES_BLOCK_SIZE - 8);
    }
    aes256_encrypt(&m_aes, m_stream.size(), m_stream.data(), m_stream.data());
    m_used = 0;
}

void ZipAes::encrypt(unsigned char* data, size_t size)
{
    unsigned char* const start = data;
    const size_t total = size;
    while (size > 0) {
        if (m_used == m_stream.size())
            refill();
        const size_t n = std::min(size, m_stream.size() - m_used);
        for (size_t i = 0; i < n; ++i)
            data[i] ^= m_stream[m_used + i];
        m_used += n;
        data += n;
        size -= n;
    }
    hmac_sha1_update(&m_mac, total, start);
}

std::array<unsigned char, ZipAes::MacSize> ZipAes::end()
{
    std::array<unsigned char, MacSize> mac{};
    hmac_sha1_digest(&m_mac, MacSize, mac.data());
    wipe();
    return mac;
}

} // namespace ditto
