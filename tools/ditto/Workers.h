// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace ditto {

// Starts `count` threads running `work`. Termination signals go to the
// thread that walks and writes, where they stop the run; the workers never
// see them. When a thread cannot be started, `stop` ends those that were,
// and the failure is thrown on.
inline void startWorkers(std::vector<std::thread>& threads, unsigned count,
                         const std::function<void()>& work, const std::function<void()>& stop)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back(work);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        stop();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace ditto
