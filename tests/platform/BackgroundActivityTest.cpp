// Work on other threads that reports back to the main run loop, and the
// wait for it; the threads of such work, stopped and joined at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/BackgroundActivity.h"
#include "platform/BackgroundThreads.h"
#include "platform/RunLoop.h"

using namespace platform;

TEST(BackgroundActivity, TheWaitRunsTheMainLoopUntilEveryReportHasArrived) {
    std::vector<int> reports;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        auto activity = std::make_shared<BackgroundActivity>("worker");
        workers.emplace_back([i, &reports, activity = std::move(activity)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i + 1)));
            // The report, then (on the main loop, after it) the end.
            RunLoop::main().post([i, &reports, activity = std::move(activity)]() mutable {
                RunLoop::main().post([i, &reports] { reports.push_back(i); });
                activity.reset();
            });
        });
    }
    EXPECT_EQ(BackgroundActivity::count(), 3u);
    EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    for (auto& w : workers) w.join();
    EXPECT_EQ(BackgroundActivity::count(), 0u);
    // What the last report posted in turn has run as well.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<int>{0, 1, 2}));
}

TEST(BackgroundActivity, TheWaitGivesUpWhenWorkNeverEnds) {
    auto stuck = std::make_unique<BackgroundActivity>("stuck");
    EXPECT_EQ(stuck->name(), "stuck");
    EXPECT_FALSE(BackgroundActivity::runMainRunLoopUntilIdle(0.02));
    stuck.reset();
    EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(0.02));
}

TEST(BackgroundActivity, TheWaitGivesUpWhenAsked) {
    auto stuck = std::make_unique<BackgroundActivity>("stuck");
    int asked = 0;
    EXPECT_FALSE(BackgroundActivity::runMainRunLoopUntilIdle(60, [&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
}

// stopAll asks every thread to stop and returns once all have ended, those
// that the work started meanwhile included; a thread without a stop is
// waited for.
TEST(BackgroundThreads, StopAllStopsAndJoinsEveryThread) {
    std::atomic<int> ended{0};
    auto stoppable = [&] {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        BackgroundThreads::start(
            [stop, &ended] {
                while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ended;
            },
            [stop] { stop->store(true); });
    };
    for (int i = 0; i < 3; ++i) stoppable();
    // Starts another while stopAll waits for it.
    BackgroundThreads::start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stoppable();
        ++ended;
    });
    BackgroundThreads::stopAll();
    EXPECT_EQ(ended.load(), 5);
    EXPECT_EQ(BackgroundThreads::count(), 0u);
}
