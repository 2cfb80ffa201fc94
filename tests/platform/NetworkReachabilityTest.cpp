// Reachability of a host: loopback names without a lookup, real lookups,
// and changes reported on the scheduling run loop through the test seam.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/NetworkReachability.h"
#include "platform/RunLoop.h"

using platform::NetworkReachability;
using platform::RunLoop;

namespace {

void settleReachability() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    RunLoop::current().runUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace

TEST(NetworkReachability, LoopbackNamesAndAddresses) {
    for (const char* host : {"localhost", "accounts.google.localhost", "WWW.GOOGLEAPIS.LOCALHOST", "127.0.0.1"}) {
        auto watch = NetworkReachability::createWithName(host);
        ASSERT_TRUE(watch) << host;
        std::uint32_t flags = watch->flags();
        EXPECT_TRUE(NetworkReachability::isReachable(flags)) << host;
        EXPECT_TRUE(flags & NetworkReachability::kIsLocalAddress) << host;
    }
    EXPECT_FALSE(NetworkReachability::createWithName(""));
    // A name that cannot exist (RFC 6761) has no address.
    EXPECT_FALSE(NetworkReachability::isReachable(NetworkReachability::createWithName("no-such-host.invalid")->flags()));
}

TEST(NetworkReachability, ChangesComeOnTheLoopOnceEach) {
    const std::string host = "watched.reachability.localhost";
    auto watch = NetworkReachability::createWithName(host);
    std::vector<std::uint32_t> heard;
    bool onLoop = true;
    watch->setCallback([&](NetworkReachability&, std::uint32_t flags) {
        onLoop = onLoop && RunLoop::current().isCurrent();
        heard.push_back(flags);
    });
    ASSERT_TRUE(watch->scheduleWithRunLoop(RunLoop::current()));
    EXPECT_FALSE(watch->scheduleWithRunLoop(RunLoop::current()));
    settleReachability();
    EXPECT_TRUE(heard.empty());  // reachable from the start: no news

    NetworkReachability::setStateForTesting(host, 0);
    settleReachability();
    NetworkReachability::setStateForTesting(host, 0);  // the same again: nothing new
    settleReachability();
    NetworkReachability::setStateForTesting(host, NetworkReachability::kReachable | NetworkReachability::kConnectionRequired);
    settleReachability();
    NetworkReachability::setStateForTesting(host, std::nullopt);  // back to the real check: a loopback name
    settleReachability();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], 0u);
    EXPECT_FALSE(NetworkReachability::isReachable(heard[1]));
    EXPECT_TRUE(NetworkReachability::isReachable(heard[2]));
    EXPECT_TRUE(onLoop);

    watch->unscheduleFromRunLoop();
    NetworkReachability::setStateForTesting(host, 0);
    settleReachability();
    EXPECT_EQ(heard.size(), 3u);
    NetworkReachability::setStateForTesting(host, std::nullopt);
}
