#pragma once

// Starts an asynchronous call and runs the main run loop until its
// completion reported (at most 20 s), then answers what it reported.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/RunLoop.h"

template <typename Result, typename Start>
Result waitForCompletion(Start start) {
    std::mutex mutex;
    std::optional<Result> result;
    std::atomic<bool> done{false};
    start([&](Result r) {
        std::lock_guard lock(mutex);
        result.emplace(std::move(r));
        done = true;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done.load(); }, 20));
    std::lock_guard lock(mutex);
    return std::move(*result);
}
