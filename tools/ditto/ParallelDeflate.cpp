// SPDX-License-Identifier: MIT
#include "ParallelDeflate.h"

#include "Ditto.h"
#include "Workers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <zlib.h>

namespace ditto {

namespace {

// Data that a quick look finds incompressible (media, archives) is not
// worth deflating: it would come out a little larger. Such a piece goes into
// the stream as stored blocks, at the cost of a copy, deciding piece by piece
// so that a file that only starts that way still has the rest deflated.
constexpr size_t ProbeFrom = 128 * 1024;
constexpr size_t ProbeSize = 64 * 1024;
// Deflating the sample at the fastest level saves less than this share.
constexpr double Incompressible = 0.97;
constexpr size_t MaxStoredBlock = 0xffff;

struct Streams
{
    z_stream full{};
    z_stream probe{};
    bool fullReady = false;
    bool probeReady = false;
    std::vector<unsigned char> probeOutput;

    explicit Streams(int level)
    {
        // Raw deflate (negative window bits): the zip headers hold what the
        // zlib wrapper would.
        fullReady =
            deflateInit2(&full, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        probeReady = deflateInit2(&probe, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    ~Streams()
    {
        if (fullReady)
            deflateEnd(&full);
        if (probeReady)
            deflateEnd(&probe);
    }
};

bool looksIncompressible(Streams& streams, const DeflateJob& job)
{
    if (job.input.size() < ProbeFrom || !streams.probeReady || deflateReset(&streams.probe) != Z_OK)
        return false;
    streams.probeOutput.resize(deflateBound(&streams.probe, ProbeSize));
    streams.probe.next_in = const_cast<Bytef*>(job.input.data());
    streams.probe.avail_in = ProbeSize;
    streams.probe.next_out = streams.probeOutput.data();
    streams.probe.avail_out = static_cast<uInt>(streams.probeOutput.size());
    if (deflate(&streams.probe, Z_FINISH) != Z_STREAM_END)
        return false;
    return static_cast<double>(streams.probe.total_out) > Incompressible * ProbeSize;
}

// The piece as stored blocks, each with its one-byte block header (the
// stream is at a byte boundary between pieces) and its length twice.
void store(DeflateJob& job)
{
    const size_t size = job.input.size();
    job.output.clear();
    job.output.reserve(size + (size / MaxStoredBlock + 1) * 5);
    size_t at = 0;
    do {
        const size_t n = std::min(size - at, MaxStoredBlock);
        const bool final = job.last && at + n == size;
        const unsigned char header[5] = {
            static_cast<unsigned char>(final ? 1 : 0), static_cast<unsigned char>(n & 0xff),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(~n & 0xff),
            static_cast<unsigned char>((~n >> 8) & 0xff)};
        job.output.insert(job.output.end(), header, header + 5);
        job.output.insert(job.output.end(), job.input.begin() + static_cast<std::ptrdiff_t>(at),
                          job.input.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < size);
}

// Deflates one job with the streams its worker set up once.
bool compress(Streams& streams, DeflateJob& job)
{
    job.crc = static_cast<uint32_t>(crc32_z(0, job.input.data(), job.input.size()));
    if (looksIncompressible(streams, job)) {
        store(job);
        return true;
    }
    z_stream& zs = streams.full;
    if (!streams.fullReady || deflateReset(&zs) != Z_OK)
        return false;
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&zs, job.dictionary.data(),
                             static_cast<uInt>(job.dictionary.size())) != Z_OK)
        return false;

    // deflateBound covers the final block; a sync flush adds at most its
    // empty stored block.
    job.output.resize(deflateBound(&zs, static_cast<uLong>(job.input.size())) + 16);
    zs.next_in = job.input.data();
    zs.avail_in = static_cast<uInt>(job.input.size());
    size_t produced = 0;
    for (;;) {
        zs.next_out = job.output.data() + produced;
        zs.avail_out = static_cast<uInt>(job.output.size() - produced);
        const int result = deflate(&zs, job.last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = job.output.size() - zs.avail_out;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return false;
        const bool complete =
            job.last ? result == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0;
        if (complete)
            break;
        job.output.resize(job.output.size() * 2);
    }
    job.output.resize(produced);
    job.output.shrink_to_fit();
    return true;
}

} // namespace

DeflatePool::DeflatePool(unsigned workers, int level) : m_level(level)
{
    startWorkers(
        m_threads, workers, [this] { work(); }, [this] { stop(); });
}

DeflatePool::~DeflatePool()
{
    stop();
}

void DeflatePool::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}

void DeflatePool::submit(std::shared_ptr<DeflateJob> job)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_waiting.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool DeflatePool::isDone(const DeflateJob& job)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return job.done;
}

void DeflatePool::waitFor(const DeflateJob& job)
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!job.done) {
        m_finished.wait_for(lock, std::chrono::milliseconds(100));
        checkInterrupted();
    }
}

void DeflatePool::dropWaiting()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_waiting.clear();
}

unsigned DeflatePool::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

void DeflatePool::work()
{
    Streams streams(m_level);
    for (;;) {
        std::shared_ptr<DeflateJob> job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        bool ok = false;
        try {
            ok = compress(streams, *job);
        } catch (const std::bad_alloc&) {
            // Reported as a failed job.
        }
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            job->failed = !ok;
            job->done = true;
        }
        m_finished.notify_all();
    }
}

} // namespace ditto
