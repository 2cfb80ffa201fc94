#pragma once

// Whether a host can be reached: the reachable and connection-required
// flags, and a callback on a run loop whenever they change.
//
// On Linux a check is a name lookup followed by a UDP "connect" to the first
// address (no packet is sent: the kernel only picks a route). A route means
// reachable; no address or no route means not reachable. "localhost", names
// under ".localhost" (libcurl resolves them to the loopback itself) and
// loopback addresses are always reachable without a lookup. Checks run off
// the run loop's thread (a lookup may take seconds) and are repeated every
// kRecheckInterval seconds while the watch is scheduled; the callback comes
// on the scheduling run loop, only when the flags differ from the last ones
// reported (the first check reports nothing when the host is reachable).
//
// Test seam: setStateForTesting fixes a host's flags (or gives it back to
// the real checks); every scheduled watch of that host looks again at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "RunLoop.h"
#include "Timer.h"

namespace platform {

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
public:
    enum Flags : std::uint32_t {
        kReachable = 1u << 1,
        kConnectionRequired = 1u << 2,
        kIsLocalAddress = 1u << 16,
    };
    using Callback = std::function<void(NetworkReachability& reachability, std::uint32_t flags)>;

    static constexpr double kRecheckInterval = 2.0;

    // A watch on the host name (without a port). None for an empty name.
    static std::shared_ptr<NetworkReachability> createWithName(std::string host);
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    const std::string& host() const { return host_; }
    // Checks now, on the calling thread (may block for a lookup).
    std::uint32_t flags() const;
    static bool isReachable(std::uint32_t flags) {
        return (flags & kReachable) != 0 && (flags & kConnectionRequired) == 0;
    }

    // A callback of none removes it. Answers true.
    bool setCallback(Callback callback);
    // Starts watching on the loop (at most one); false when already scheduled.
    bool scheduleWithRunLoop(RunLoop& loop);
    void unscheduleFromRunLoop();

    static void setStateForTesting(const std::string& host, std::optional<std::uint32_t> flags);

private:
    explicit NetworkReachability(std::string host);
    void check();
    void report(std::uint32_t flags, std::uint64_t generation, bool probed);

    std::string host_;
    mutable std::mutex mutex_;
    Callback callback_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Timer> timer_;
    std::uint64_t generation_ = 0;
    std::optional<std::uint32_t> lastFlags_;
    bool checking_ = false;
};

}  // namespace platform
