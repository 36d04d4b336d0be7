// SPDX-License-Identifier: MIT
#pragma once

// Raw deflate on every core: worker threads take pieces of data in the
// order they come and compress each on its own, so that the caller can
// write the results in order while later pieces are still being compressed.
//
// A file larger than one piece is split the way pigz splits a stream: each
// piece is deflated with the 32 KiB before it as its dictionary and ends
// with a sync flush (an empty stored block that brings the stream to a byte
// boundary), the last one with the final block; the pieces put one after
// the other are then one valid deflate stream. Their check sums are joined
// with crc32_combine.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ditto {

struct DeflateJob
{
    // Set before the job is submitted.
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary; // the data just before, if any
    bool last = true;                      // ends the stream

    // Set by a worker before `done`.
    std::vector<unsigned char> output;
    uint32_t crc = 0; // of the input alone
    bool failed = false;
    bool done = false; // guarded by the pool's lock
};

class DeflatePool
{
public:
    // Deflate at zlib's `level` on `workers` threads.
    DeflatePool(unsigned workers, int level);
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;
    // Jobs not yet started are dropped; the threads end once their current
    // job is done.
    ~DeflatePool();

    void submit(std::shared_ptr<DeflateJob> job);
    bool isDone(const DeflateJob& job);
    // Blocks until the job is done, checking for termination signals
    // meanwhile (they are delivered to the caller's thread only).
    void waitFor(const DeflateJob& job);
    // Drops the jobs no worker has started.
    void dropWaiting();

    // The cores this process may run on.
    static unsigned availableCores();

private:
    void work();
    void stop();

    const int m_level;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<DeflateJob>> m_waiting;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace ditto
