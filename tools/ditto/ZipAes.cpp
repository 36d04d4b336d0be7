// SPDX-License-Identifier: MIT
#include "ZipAes.h"

#include "Ditto.h"
#include "Workers.h"

#include <nettle/pbkdf2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sys/random.h>

namespace ditto {

namespace {

constexpr unsigned Rounds = 1000;
// Key sets made ahead per worker: enough that a run of small files never
// waits, few enough that a run that ends early wastes little.
constexpr size_t AheadPerWorker = 8;

// 0, or why the system's random source gave nothing.
int randomBytes(unsigned char* out, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

ZipAes::ZipAes(std::string_view password, unsigned workers)
    : m_password(password), m_maxAhead(AheadPerWorker * std::max(1u, workers))
{
    m_used = m_stream.size();
    startWorkers(
        m_threads, std::max(1u, workers), [this] { derive(); }, [this] { stop(); });
}

ZipAes::~ZipAes()
{
    stop();
    wipe();
}

void ZipAes::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wanted.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    for (Keys& keys : m_ahead)
        explicit_bzero(&keys, sizeof keys);
    m_ahead.clear();
}

void ZipAes::derive()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wanted.wait(lock, [this] { return m_stopping || m_ahead.size() < m_maxAhead; });
            if (m_stopping)
                return;
        }
        Keys keys;
        keys.error = randomBytes(keys.salt.data(), keys.salt.size());
        if (keys.error == 0)
            pbkdf2_hmac_sha1(m_password.size(), reinterpret_cast<const uint8_t*>(m_password.data()),
                             Rounds, keys.salt.size(), keys.salt.data(), keys.derived.size(),
                             keys.derived.data());
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_ahead.push_back(keys);
        }
        explicit_bzero(&keys, sizeof keys);
        m_made.notify_one();
    }
}

ZipAes::Keys ZipAes::nextKeys()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_ahead.empty()) {
        m_made.wait_for(lock, std::chrono::milliseconds(100));
        checkInterrupted();
    }
    Keys keys = m_ahead.front();
    explicit_bzero(&m_ahead.front(), sizeof(Keys));
    m_ahead.pop_front();
    lock.unlock();
    m_wanted.notify_one();
    return keys;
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
    Keys keys = nextKeys();
    if (keys.error != 0)
        fail("the system's random source", keys.error);
    std::array<unsigned char, HeaderSize> header{};
    std::copy(keys.salt.begin(), keys.salt.end(), header.begin());
    aes256_set_encrypt_key(&m_aes, keys.derived.data());
    hmac_sha1_set_key(&m_mac, KeySize, keys.derived.data() + KeySize);
    header[SaltSize] = keys.derived[2 * KeySize];
    header[SaltSize + 1] = keys.derived[2 * KeySize + 1];
    explicit_bzero(&keys, sizeof keys);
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
