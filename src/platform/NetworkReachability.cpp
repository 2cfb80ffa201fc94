/*
 * Answers whether a host can be reached, from a fixed test state, a loopback name, or a name
 * lookup followed by a UDP connect, and watches hosts on a run loop. A process-wide registry holds
 * the fixed states and weak pointers to every watch, so setStateForTesting can find the watches of
 * a host. A scheduled watch runs check() from a repeating timer. check() answers at once for fixed
 * states and loopback names; otherwise it probes on a detached thread, whose result comes back
 * through the loop into report(). report() drops results from an older scheduling and calls the
 * callback only when the watched flags change.
 */
#include "NetworkReachability.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "Text.h"

namespace platform {

namespace {

struct ReachabilityRegistry {
    std::mutex mutex;
    // Keys are stored lowercased, so fixed states match hosts regardless of ASCII case.
    std::map<std::string, std::uint32_t, std::less<>> fixed;
    // Weak, so the registry keeps no watch alive; expired entries are pruned in createWithName.
    std::vector<std::weak_ptr<NetworkReachability>> watches;
};

ReachabilityRegistry& reachabilityRegistry() {
    // Allocated and never deleted, so it stays usable until the process ends, including from
    // detached probe threads.
    static ReachabilityRegistry* r = new ReachabilityRegistry();
    return *r;
}

bool isLoopbackName(std::string_view host) {
    std::string lower = asciiLowercase(host);
    // One trailing dot is dropped, so "localhost." matches like "localhost".
    if (lower.ends_with(".")) lower.pop_back();
    return lower == "localhost" || lower.ends_with(".localhost");
}

bool isLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// A lookup and a UDP connect: the kernel picks a route without sending.
std::uint32_t probe(const std::string& host) {
    if (isLoopbackName(host)) return NetworkReachability::kReachable | NetworkReachability::kIsLocalAddress;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // A lookup failure or an empty answer gives flags 0, meaning not reachable. The service string
    // only gives each address a port for connect().
    if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0 || !found) return 0;
    std::uint32_t flags = 0;
    // Addresses are tried in the resolver's order until one connects. The first success ends the
    // loop, so kIsLocalAddress describes that address only.
    for (addrinfo* a = found; a && !flags; a = a->ai_next) {
        int fd = socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            flags = NetworkReachability::kReachable;
            if (isLoopbackAddress(a->ai_addr)) flags |= NetworkReachability::kIsLocalAddress;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return flags;
}

std::optional<std::uint32_t> fixedState(const std::string& host) {
    ReachabilityRegistry& r = reachabilityRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.fixed.find(asciiLowercase(host));
    if (it == r.fixed.end()) return std::nullopt;
    return it->second;
}

std::uint32_t currentFlags(const std::string& host) {
    if (auto fixed = fixedState(host)) return *fixed;
    return probe(host);
}

}  // namespace

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(std::string host) {
    if (host.empty()) return nullptr;
    // Built with new because the constructor is private. An empty name returned no watch above.
    auto watch = std::shared_ptr<NetworkReachability>(new NetworkReachability(std::move(host)));
    ReachabilityRegistry& r = reachabilityRegistry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.watches, [](const auto& w) { return w.expired(); });
    r.watches.push_back(watch);
    return watch;
}

NetworkReachability::NetworkReachability(std::string host) : host_(std::move(host)) {}

NetworkReachability::~NetworkReachability() {
    // The timer's callback holds only a weak pointer, which can no longer be locked here;
    // invalidating also stops the repeats.
    if (timer_) timer_->invalidate();
}

// Runs on the calling thread and may block for a lookup. It bypasses lastFlags_ and never triggers
// the callback.
std::uint32_t NetworkReachability::flags() const { return currentFlags(host_); }

bool NetworkReachability::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

bool NetworkReachability::scheduleWithRunLoop(RunLoop& loop) {
    {
        std::lock_guard lock(mutex_);
        // Only one loop at a time: a second schedule without unscheduling answers false and
        // changes nothing.
        if (loop_) return false;
        loop_ = loop.shared_from_this();
        // The new generation makes report() drop results of checks started under an earlier
        // scheduling.
        ++generation_;
        lastFlags_ = kReachable;  // a reachable host at the start is no news
    }
    std::weak_ptr<NetworkReachability> weak = weak_from_this();
    auto timer = Timer::schedule(
        kRecheckInterval, true,
        [weak](Timer&) {
            if (auto self = weak.lock()) self->check();
        },
        loop);
    {
        std::lock_guard lock(mutex_);
        timer_ = timer;
    }
    // The first check runs now, not after kRecheckInterval seconds.
    check();
    return true;
}

void NetworkReachability::unscheduleFromRunLoop() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        // With loop_ cleared, check() returns early and report() drops any result still in flight.
        loop_.reset();
        ++generation_;
        timer = std::move(timer_);
        timer_.reset();
    }
    if (timer) timer->invalidate();
}

void NetworkReachability::check() {
    std::shared_ptr<RunLoop> loop;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (!loop_) return;
        loop = loop_;
        generation = generation_;
    }
    // A fixed state and the loopback are known at once; a real check may
    // wait for a lookup, so it runs on a thread of its own (one at a time)
    // and reports through the loop.
    if (auto fixed = fixedState(host_)) {
        report(*fixed, generation, false);
        return;
    }
    if (isLoopbackName(host_)) {
        report(probe(host_), generation, false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // At most one probe thread per watch: a timer tick while one is running is skipped.
        if (checking_) return;
        checking_ = true;
    }
    std::weak_ptr<NetworkReachability> weak = weak_from_this();
    std::string host = host_;
    // The thread owns the loop, so post() stays possible. It holds the watch only weakly, so a
    // destroyed watch just loses the result.
    std::thread([weak, host, loop, generation] {
        std::uint32_t flags = probe(host);
        loop->post([weak, flags, generation] {
            if (auto self = weak.lock()) self->report(flags, generation, true);
        });
    }).detach();
}

void NetworkReachability::report(std::uint32_t flags, std::uint64_t generation, bool probed) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the staleness tests, so a dropped result still lets the next check start
        // a probe.
        if (probed) checking_ = false;
        // A lookup that a test's fixed state overtook is stale.
        if (probed && fixedState(host_)) return;
        if (generation != generation_ || !loop_) return;
        constexpr std::uint32_t watched = kReachable | kConnectionRequired;
        // Only the watched bits count. After scheduling, lastFlags_ is kReachable, so a first
        // probe of kReachable|kIsLocalAddress reports nothing, while a first result of 0 calls the
        // callback.
        if (lastFlags_ && (*lastFlags_ & watched) == (flags & watched)) return;
        lastFlags_ = flags;
        // Copied under the lock and called after it, so the callback may call setCallback or
        // unscheduleFromRunLoop without deadlocking on mutex_.
        callback = callback_;
    }
    if (callback) callback(*this, flags);
}

void NetworkReachability::setStateForTesting(const std::string& host, std::optional<std::uint32_t> flags) {
    std::vector<std::shared_ptr<NetworkReachability>> affected;
    {
        ReachabilityRegistry& r = reachabilityRegistry();
        std::lock_guard lock(r.mutex);
        // A value fixes the state; none erases it and gives the host back to real probes.
        if (flags)
            r.fixed[asciiLowercase(host)] = *flags;
        else
            r.fixed.erase(asciiLowercase(host));
        for (const auto& w : r.watches)
            if (auto watch = w.lock(); watch && equalsIgnoringASCIICase(watch->host(), host)) affected.push_back(watch);
    }
    for (const auto& watch : affected) {
        std::shared_ptr<RunLoop> loop;
        {
            std::lock_guard lock(watch->mutex_);
            loop = watch->loop_;
        }
        if (!loop) continue;
        std::weak_ptr<NetworkReachability> weak = watch;
        // Posted rather than called, so check() runs on the watch's own loop; unscheduled watches
        // were skipped above.
        loop->post([weak] {
            if (auto self = weak.lock()) self->check();
        });
    }
}

}  // namespace platform
