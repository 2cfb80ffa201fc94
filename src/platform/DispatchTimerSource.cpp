/*
 * Turns a plan of start, interval and leeway into fires on the shared timer run loop, and fires
 * into runs of the event handler on the source's queue. Each plan gets a new generation number;
 * arm() files one fire under this source's tag, and a fire whose generation is no longer current
 * does nothing. fire() adds to pending_, re-arms a repeating plan, and queues the handler only
 * when takeDelivery() allows. handlerQueued_ keeps one handler run at a time, and a run that ends
 * with fires waiting queues the next.
 */
#include "DispatchTimerSource.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "DispatchTimerLoop.h"
#include "RunLoop.h"

namespace platform {

namespace {
constexpr double kMinimumInterval = 1e-3;
// Tag filed with `this` on the loop, so cancelPerforms() removes only this source's fires.
constexpr const char* kFireName = "timer source";
}  // namespace

std::shared_ptr<DispatchTimerSource> DispatchTimerSource::create(std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<DispatchTimerSource>(std::move(queue));
}

DispatchTimerSource::DispatchTimerSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

DispatchTimerSource::~DispatchTimerSource() {
    // Waiting fires hold no reference; they find nothing when they come.
    dispatchTimerLoop().cancelPerforms(this, kFireName);
}

void DispatchTimerSource::setTimer(double start, double interval, double leeway) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // Worked values: an interval of 0 or -2 becomes kOnce, 0.0001 becomes 0.001, and infinity
        // stays kOnce.
        if (!(interval > 0)) interval = kOnce;
        interval_ = std::isinf(interval) ? kOnce : std::max(interval, kMinimumInterval);
        leeway_ = std::max(leeway, 0.0);
        start = std::max(start, 0.0);
        deadline_ = Clock::monotonic() + start;
        planned_ = true;
        // A new generation makes any fire of the old plan return at its check.
        generation = ++generation_;
    }
    arm(generation);
}

void DispatchTimerSource::arm(std::uint64_t generation) {
    // One plan at a time reaches the loop: a plan that is no longer the
    // newest leaves the newer one's fire alone.
    std::lock_guard arming(armMutex_);
    double delay;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !planned_ || generation != generation_) return;
        delay = std::max(deadline_ - Clock::monotonic(), 0.0);
    }
    RunLoop& loop = dispatchTimerLoop();
    loop.cancelPerforms(this, kFireName);
    // The fire holds no reference, so dropping the source ends it and the closure does nothing.
    std::weak_ptr<DispatchTimerSource> weak = weak_from_this();
    loop.performAfter(delay, this, kFireName, [weak, generation] {
        if (auto self = weak.lock()) self->fire(generation);
    });
}

void DispatchTimerSource::fire(std::uint64_t generation) {
    bool queueHandler;
    std::uint64_t next = 0;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !planned_ || generation != generation_) return;
        const double now = Clock::monotonic();
        std::uint64_t fires = 1;
        if (std::isinf(interval_)) {
            planned_ = false;
        } else {
            // Planned times the clock skipped count as fires; the next one
            // is the first planned time still ahead.
            const double behind = now + Clock::kTolerance - deadline_;
            const auto skipped = behind > 0 ? static_cast<std::uint64_t>(std::floor(behind / interval_)) : 0;
            fires += skipped;
            deadline_ += static_cast<double>(skipped + 1) * interval_;
            // The re-armed fire gets a newer generation, so the fire now running is stale from
            // here on.
            next = ++generation_;
        }
        pending_ += fires;
        queueHandler = takeDelivery();
    }
    if (next) arm(next);
    if (queueHandler) deliver();
}

bool DispatchTimerSource::takeDelivery() {
    // handlerQueued_ stays true from the moment a delivery is taken until runHandler() finishes,
    // which is what keeps two runs apart even on the global queue.
    if (cancelled_ || suspendCount_ > 0 || handlerQueued_ || pending_ == 0) return false;
    handlerQueued_ = true;
    return true;
}

void DispatchTimerSource::deliver() {
    queue_->async([self = shared_from_this()] { self->runHandler(); });
}

void DispatchTimerSource::runHandler() {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // A source suspended or cancelled after queuing keeps pending_ for resume() to deliver.
        if (cancelled_ || suspendCount_ > 0) {
            handlerQueued_ = false;
            return;
        }
        // data() inside the handler answers the merged count; four pending fires give 4.
        data_ = pending_;
        pending_ = 0;
        handler = event_;
    }
    // Called without the lock, so the handler may call setTimer(), suspend() or cancel() on this
    // source.
    if (handler) handler();
    bool again;
    {
        std::lock_guard lock(mutex_);
        handlerQueued_ = false;
        // Fires that came during the run go out as one more delivery.
        again = takeDelivery();
    }
    if (again) deliver();
}

void DispatchTimerSource::setEventHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    if (!cancelled_) event_ = std::move(handler);
}

void DispatchTimerSource::setCancelHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    if (!cancelled_) cancelHandler_ = std::move(handler);
}

void DispatchTimerSource::resume() {
    bool queueHandler;
    {
        std::lock_guard lock(mutex_);
        if (suspendCount_ == 0) return;
        --suspendCount_;
        queueHandler = takeDelivery();
    }
    if (queueHandler) deliver();
}

void DispatchTimerSource::suspend() {
    std::lock_guard lock(mutex_);
    if (!cancelled_) ++suspendCount_;
}

void DispatchTimerSource::cancel() {
    Handler onCancel;
    Handler event;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        planned_ = false;
        // A fire the loop has already started finds a mismatched generation and returns.
        ++generation_;
        onCancel = std::move(cancelHandler_);
        event = std::move(event_);  // released outside the lock
        cancelHandler_ = nullptr;
        event_ = nullptr;
    }
    dispatchTimerLoop().cancelPerforms(this, kFireName);
    // The moved event handler is destroyed when this method returns, outside the lock.
    if (onCancel) queue_->async(std::move(onCancel));
}

bool DispatchTimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool DispatchTimerSource::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

std::uint64_t DispatchTimerSource::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

double DispatchTimerSource::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

double DispatchTimerSource::leeway() const {
    std::lock_guard lock(mutex_);
    return leeway_;
}

}  // namespace platform
