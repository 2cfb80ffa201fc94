/*
 * The constructor samples the byte count once, and a repeating timer then compares each new sample
 * with the previous one. The closure keeps the last count, the threshold and both callbacks, so
 * the watch itself holds only the timer, and dropping it ends everything.
 */
#include "TransferRateWatch.h"

#include "platform/RunLoop.h"
#include "platform/Timer.h"

TransferRateWatch::TransferRateWatch(double bytesPerSecond, double interval, std::function<std::uint64_t()> bytes,
                                     std::function<void()> tooSlow) {
    // A non-positive rate or interval schedules nothing: the watch never fires, and stop() has
    // nothing to end.
    if (bytesPerSecond <= 0 || interval <= 0) return;
    // For example, 1000 bytes per second over 5 seconds needs 5000 bytes in each interval, so an
    // interval with 4999 bytes fails.
    const double least = bytesPerSecond * interval;
    const std::uint64_t start = bytes();
    timer_ = platform::Timer::schedule(
        interval, true,
        [bytes = std::move(bytes), tooSlow = std::move(tooSlow), least, last = start](platform::Timer& timer) mutable {
            const std::uint64_t now = bytes();
            if (static_cast<double>(now - last) < least) {
                // Invalidating before posting makes the action run at most once for a watch.
                timer.invalidate();
                // Later, outside the timer: the action may well end the
                // watch and the transfer.
                platform::RunLoop::current().post(tooSlow);
                return;
            }
            last = now;
        });
}

TransferRateWatch::~TransferRateWatch() { stop(); }

void TransferRateWatch::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}
