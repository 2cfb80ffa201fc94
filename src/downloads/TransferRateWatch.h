#pragma once

// Fails a transfer that keeps moving, but too slowly to ever end: every
// `interval` seconds (on the clock seam) the bytes that arrived during the
// interval are compared with rate x interval, and when fewer came, the
// watch stops and posts its action once to the run loop. An inactivity time-out never
// fires for a server that sends a byte a second; this does.
//
// Runs on the run loop of the thread that makes it; stop() (or the end of
// the watch) on that thread ends it.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Timer;
}

class TransferRateWatch {
public:
    // bytes: the transfer's count so far; tooSlow: what to do once it lags.
    TransferRateWatch(double bytesPerSecond, double interval, std::function<std::uint64_t()> bytes,
                      std::function<void()> tooSlow);
    ~TransferRateWatch();
    TransferRateWatch(const TransferRateWatch&) = delete;
    TransferRateWatch& operator=(const TransferRateWatch&) = delete;

    void stop();

private:
    std::shared_ptr<platform::Timer> timer_;
};
