/*
 * Checks the manual-time seam of Clock. A ManualTimeScope makes monotonic time move only through
 * Clock::advance, and leaving the scope resumes real time without going backward. Observers added
 * with addObserver are called on each advance that moves time and on each mode change. Removal
 * waits for a call running on another thread, yet an observer may still remove itself.
 * Clock::waitFor measures its timeout on manual time but returns at once when its predicate holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

using namespace platform;

TEST(ClockSeam, MonotonicNeverFallsBackAfterManualTimeMovedAhead) {
    const double before = Clock::monotonic();
    {
        ManualTimeScope manual;
        EXPECT_GE(Clock::monotonic(), before);
        Clock::advance(3600);
        // Manual time starts at the current reading, so the gap equals the advance, with a second
        // of slack.
        EXPECT_NEAR(Clock::monotonic() - before, 3600, 1.0);
    }
    // Real time resumed after the scope must keep the hour gained instead of falling back to the
    // wall reading.
    EXPECT_GE(Clock::monotonic(), before + 3600);
}

TEST(ClockSeam, ObserversHearAdvancesAndModeChanges) {
    std::atomic<int> calls{0};
    auto id = Clock::addObserver([&] { ++calls; });
    {
        ManualTimeScope manual;  // mode change
        Clock::advance(1);
        Clock::advance(0);  // no move, no call
    }  // mode change
    Clock::removeObserver(id);
    Clock::advance(1);  // real time: ignored, and nobody is told
    // The three calls are entering manual mode, advance(1) and leaving manual mode.
    EXPECT_EQ(calls, 3);
}

TEST(ClockSeam, RemovalWaitsForACallRunningOnAnotherThread) {
    ManualTimeScope manual;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, exited = false;
    auto id = Clock::addObserver([&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        exited = true;
    });
    std::thread mover([] { Clock::advance(1); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    bool exitedWhenRemoved = false;
    std::thread remover([&] {
        Clock::removeObserver(id);
        std::lock_guard lock(m);
        exitedWhenRemoved = exited;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give a wrong removal the chance to return early
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    remover.join();
    mover.join();
    // This is true only if removeObserver blocked until the observer, held on release, had
    // returned.
    EXPECT_TRUE(exitedWhenRemoved);
}

TEST(ClockSeam, AnObserverMayRemoveItself) {
    ManualTimeScope manual;
    int calls = 0;
    Clock::ObserverId id = 0;
    id = Clock::addObserver([&] {
        ++calls;
        Clock::removeObserver(id);
    });
    Clock::advance(1);
    Clock::advance(1);
    EXPECT_EQ(calls, 1);
}

TEST(ClockSeam, WaitForEndsWhenDoneOrWhenManualTimePassesTheTimeout) {
    ManualTimeScope manual;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop) {
            Clock::advance(0.5);
            std::this_thread::yield();
        }
    });
    const double start = Clock::monotonic();
    {
        std::unique_lock lock(m);
        EXPECT_FALSE(Clock::waitFor(lock, cv, 10, [&] { return done; }));
        EXPECT_TRUE(lock.owns_lock());
    }
    // The mover's half-second steps are the only way time passes here, so a false from waitFor
    // means the 10-second timeout, less kTolerance, was reached on manual time.
    EXPECT_GE(Clock::monotonic() - start, 10 - Clock::kTolerance);
    stop = true;
    mover.join();

    std::thread setter([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(Clock::waitFor(lock, cv, Clock::kForever, [&] { return done; }));
    }
    setter.join();
}
