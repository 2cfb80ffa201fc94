// Timer sources on the manual clock: first fire, interval, merged fires,
// re-planning from the handler, suspension, cancellation and release.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimerSource.h"

using namespace platform;

namespace {

class DispatchTimerSourceTest : public ::testing::Test {
protected:
    // Waits until every fire that was due before the call has been handed
    // to the queue and run there: a delayed block of 0 s waits on the same
    // timer thread behind them and then runs on the queue behind their
    // handlers. (Real time bounds only a hang.)
    void flush() {
        std::promise<void> done;
        auto f = done.get_future();
        queue->after(0, [&] { done.set_value(); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        queue->sync([] {});
    }
    // Moves the clock and lets what became due run.
    void advance(double seconds) {
        Clock::advance(seconds);
        flush();
    }
    // A handler that notes the clock's time (seconds since the test began)
    // and the number of fires each run stands for.
    void record(const std::shared_ptr<DispatchTimerSource>& source) {
        std::weak_ptr<DispatchTimerSource> weak = source;
        source->setEventHandler([this, weak] {
            EXPECT_TRUE(queue->isCurrent());
            auto s = weak.lock();
            std::lock_guard lock(mutex);
            runs.push_back({Clock::monotonic() - start, s ? s->data() : 0});
        });
    }
    struct Run {
        double at;
        std::uint64_t fires;
        friend bool operator==(const Run& a, const Run& b) {
            return std::abs(a.at - b.at) < 1e-6 && a.fires == b.fires;
        }
        friend std::ostream& operator<<(std::ostream& os, const Run& r) { return os << r.at << "x" << r.fires; }
    };
    std::vector<Run> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(runs, {});
    }

    ManualTimeScope manual;
    const double start = Clock::monotonic();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial("test.timer-source");
    std::mutex mutex;
    std::vector<Run> runs;
};

}  // namespace

TEST_F(DispatchTimerSourceTest, FirstFireThenEveryIntervalUntilCancelled) {
    auto source = DispatchTimerSource::create(queue);
    record(source);
    source->setTimer(3600, 60, 10);
    EXPECT_EQ(source->interval(), 60);
    EXPECT_EQ(source->leeway(), 10);
    advance(3600);
    EXPECT_TRUE(taken().empty()) << "a new source waits for resume()";
    source->resume();
    flush();
    EXPECT_EQ(taken(), (std::vector<Run>{{3600, 1}})) << "a fire held while suspended comes on resume";
    advance(59);
    EXPECT_TRUE(taken().empty());
    advance(1);
    advance(60);
    EXPECT_EQ(taken(), (std::vector<Run>{{3660, 1}, {3720, 1}}));

    bool cancelled = false;
    source->setCancelHandler([&] {
        EXPECT_TRUE(queue->isCurrent());
        cancelled = true;
    });
    source->cancel();
    flush();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(source->isCancelled());
    advance(600);
    EXPECT_TRUE(taken().empty());
    source->setTimer(0, 1);  // a cancelled source stays cancelled
    advance(1);
    EXPECT_TRUE(taken().empty());
}

TEST_F(DispatchTimerSourceTest, OnceFiresOnce) {
    for (double interval : {DispatchTimerSource::kOnce, 0.0}) {
        auto source = DispatchTimerSource::create(queue);
        record(source);
        source->resume();
        const double base = Clock::monotonic() - start;
        source->setTimer(10, interval);
        advance(10);
        advance(1000);
        EXPECT_EQ(taken(), (std::vector<Run>{{base + 10, 1}})) << interval;
    }
}

TEST_F(DispatchTimerSourceTest, AtOnceAndSkippedFiresMergeIntoOneRun) {
    auto source = DispatchTimerSource::create(queue);
    record(source);
    source->resume();
    source->setTimer(0, 60);
    flush();
    // The clock jumps three and a half intervals: one run for three fires,
    // and the plan keeps its times (the next at 240 s).
    advance(210);
    advance(29);
    advance(1);
    EXPECT_EQ(taken(), (std::vector<Run>{{0, 1}, {210, 3}, {240, 1}}));
}

TEST_F(DispatchTimerSourceTest, SuspendHoldsFiresUntilResume) {
    auto source = DispatchTimerSource::create(queue);
    record(source);
    source->setTimer(10, 10);
    source->resume();
    source->suspend();
    source->suspend();
    EXPECT_TRUE(source->isSuspended());
    advance(35);
    source->resume();
    flush();
    EXPECT_TRUE(taken().empty()) << "two suspensions need two resumes";
    source->resume();
    source->resume();  // one too many: nothing happens
    flush();
    EXPECT_EQ(taken(), (std::vector<Run>{{35, 3}}));
    advance(5);
    EXPECT_EQ(taken(), (std::vector<Run>{{40, 1}}));
    source->cancel();
}

TEST_F(DispatchTimerSourceTest, TheHandlerMayPlanAgain) {
    // The way an hourly job sets its timer again at each fire.
    auto source = DispatchTimerSource::create(queue);
    std::weak_ptr<DispatchTimerSource> weak = source;
    source->setEventHandler([this, weak] {
        std::lock_guard lock(mutex);
        runs.push_back({Clock::monotonic() - start, 1});
        if (auto s = weak.lock(); s && runs.size() < 3) s->setTimer(3600, 3600, 120);
    });
    source->setTimer(3600, 3600, 120);
    source->resume();
    for (int i = 0; i < 4; ++i) advance(3600);
    EXPECT_EQ(taken(), (std::vector<Run>{{3600, 1}, {7200, 1}, {10800, 1}, {14400, 1}}));
    source->cancel();
}

TEST_F(DispatchTimerSourceTest, NeverTwiceAtOnceEvenOnTheGlobalQueue) {
    auto source = DispatchTimerSource::create(DispatchQueue::global().shared_from_this());
    std::mutex gate;
    std::condition_variable cv;
    int running = 0, most = 0, total = 0;
    bool release = false;
    source->setEventHandler([&] {
        std::unique_lock lock(gate);
        most = std::max(most, ++running);
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        --running;
        ++total;
        cv.notify_all();
    });
    source->setTimer(1, 1);
    source->resume();
    Clock::advance(1);
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == 1; }));
    }
    // Three more fires while the first run is held.
    for (int i = 0; i < 3; ++i) Clock::advance(1);
    {
        std::unique_lock lock(gate);
        release = true;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return total == 2 && running == 0; }));
    }
    source->cancel();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(source->data(), 3u) << "the second run stands for the three held fires";
}

TEST_F(DispatchTimerSourceTest, DroppingTheLastReferenceStopsIt) {
    struct Owner {
        int fires = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    {
        auto source = DispatchTimerSource::create(queue);
        // The handler holds its owner; cancellation or release frees it.
        source->setEventHandler([owner] { ++owner->fires; });
        source->setTimer(1, 1);
        source->resume();
        owner.reset();
        advance(1);
        EXPECT_EQ(watch.lock()->fires, 1);
    }
    advance(5);
    EXPECT_TRUE(watch.expired());

    auto held = std::make_shared<Owner>();
    watch = held;
    auto source = DispatchTimerSource::create(queue);
    source->setEventHandler([held] { ++held->fires; });
    held.reset();
    source->cancel();
    EXPECT_TRUE(watch.expired()) << "cancel releases the handler";
}
