#pragma once

// The inside of a run loop, shared by the platform's own event sources
// (RunLoop.cpp, FdSource.cpp). Not for use outside src/platform/.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "RunLoop.h"

namespace platform {

class Timer;

struct RunLoop::Impl {
    explicit Impl(pid_t owner) : thread(owner), work(asio::make_work_guard(context)), wake(context) {}

    // One active run (run, runUntil, runFor) of the loop; runs nest.
    struct Level {
        std::atomic<bool> stopped{false};
    };

    const pid_t thread;  // kernel id of the owning thread
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    // Armed (loop thread only) for the earliest timer while time is real.
    asio::steady_timer wake;
    Clock::ObserverId clockObserver = 0;

    std::mutex mutex;  // guards everything below
    // Scheduled timers and deferred calls by (due time, scheduling order).
    std::map<std::pair<double, std::uint64_t>, std::shared_ptr<Timer>> timers;
    std::uint64_t nextSeq = 1;
    bool rearmPosted = false;
    std::vector<Level*> levels;
    bool pendingStop = false;
};

}  // namespace platform
