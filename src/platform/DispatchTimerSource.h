#pragma once

// A timer source: runs an event handler on a dispatch queue at planned
// times, measured on the Clock (manual time in tests fires it).
//
// A source is made suspended: set its timer and handlers, then resume() it.
// setTimer(start, interval) plans the first fire `start` seconds from now
// and then one every `interval` seconds (kOnce or 0: a single fire); calling it
// again, also from the handler, replaces the plan. Fires that come while
// the handler is still queued or running, or while the source is
// suspended, or that the clock skipped over (manual time moved several
// intervals at once), are merged: the handler runs once and data() tells
// how many fires it stands for. The handler never runs twice at once, even
// on the global queue.
//
// cancel() stops the source for good: the event handler does not start
// again (one already running finishes; to wait for it, sync() on the queue
// after cancel()), and the cancel handler, when set, runs once on the
// queue. Both handlers are released then, so a handler may hold its owner.
// Dropping the last reference to a source cancels it too (without the
// cancel handler). Any thread.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "DispatchQueue.h"

namespace platform {

class DispatchTimerSource : public std::enable_shared_from_this<DispatchTimerSource> {
public:
    using Handler = std::function<void()>;
    // The interval of a timer that fires once.
    static constexpr double kOnce = std::numeric_limits<double>::infinity();

    // A suspended source whose handlers run on `queue`.
    static std::shared_ptr<DispatchTimerSource> create(std::shared_ptr<DispatchQueue> queue);

    // First fire `start` seconds from now (0 or less: at once), then every
    // `interval` seconds (kOnce or 0 or less: none; a repeating interval
    // below 1 ms counts as 1 ms). `leeway` is how late the system may fire; kept for the
    // caller, fires here come when due.
    void setTimer(double start, double interval, double leeway = 0);
    void setEventHandler(Handler handler);
    void setCancelHandler(Handler handler);

    // Sources start suspended; each suspend() needs one resume(). A resume()
    // beyond that does nothing.
    void resume();
    void suspend();
    void cancel();

    bool isCancelled() const;
    bool isSuspended() const;
    // Inside the event handler: the number of fires this run stands for.
    std::uint64_t data() const;
    double interval() const;
    double leeway() const;
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    // Use create().
    explicit DispatchTimerSource(std::shared_ptr<DispatchQueue> queue);
    ~DispatchTimerSource();
    DispatchTimerSource(const DispatchTimerSource&) = delete;
    DispatchTimerSource& operator=(const DispatchTimerSource&) = delete;

private:
    void arm(std::uint64_t generation);
    void fire(std::uint64_t generation);
    // With mutex_ held: queue the handler when fires wait and it may run.
    bool takeDelivery();
    void deliver();
    void runHandler();

    const std::shared_ptr<DispatchQueue> queue_;
    std::mutex armMutex_;
    mutable std::mutex mutex_;
    Handler event_;
    Handler cancelHandler_;
    bool planned_ = false;
    double deadline_ = 0;  // monotonic Clock time of the next fire
    double interval_ = kOnce;
    double leeway_ = 0;
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool handlerQueued_ = false;
    std::uint64_t generation_ = 0;  // the plan that the waiting fire belongs to
    std::uint64_t pending_ = 0;     // fires not yet handed to the handler
    std::uint64_t data_ = 0;
};

}  // namespace platform
