#pragma once

// Timers on a run loop, measured on the Clock (so tests move them with
// manual time).
//
// A timer fires first `interval` seconds after it was scheduled; a
// repeating one then every `interval` seconds, at its planned times: when the
// loop (or manual time) has skipped several of them, it fires once and
// continues with the next planned time that lies in the future. The run loop
// keeps a scheduled timer alive until it is invalidated (a one-shot timer
// invalidates itself when it fires), so dropping the handle does not stop
// it. A timer never fires inside its own action (a nested run of the loop
// from the action leaves it alone).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RunLoop.h"

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Action = std::function<void(Timer&)>;

    // Schedules a timer on `loop` (the calling thread's by default). Any
    // thread. A repeating interval below 0.1 ms counts as 0.1 ms.
    static std::shared_ptr<Timer> schedule(double interval, bool repeats, Action action,
                                           RunLoop& loop = RunLoop::current());

    // Stops the timer: it will not start firing again. Any thread; a firing
    // that already began on the loop's thread finishes.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Runs the action now (call it on the loop's thread); a one-shot timer
    // is invalidated by it, a repeating one keeps its schedule. Does nothing
    // when invalid.
    void fire();

    // Not for direct use: create timers with schedule().
    Timer(double interval, bool repeats, Action action, const void* target, std::string name);

private:
    friend class RunLoop;

    const double interval_;
    const bool repeats_;
    Action action_;
    // Deferred calls (RunLoop::performAfter) are one-shot timers with a
    // target and a name.
    const void* const target_;
    const std::string name_;

    std::atomic<bool> valid_{true};
    std::weak_ptr<RunLoop> loop_;
    // Guarded by the loop's mutex.
    double deadline_ = 0;
    std::uint64_t seq_ = 0;
    bool queued_ = false;
};

}  // namespace platform
