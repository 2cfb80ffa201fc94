/*
 * Tests the per-thread run loop, its timers and its deferred calls, mostly on the calling thread's
 * own loop. Most tests use ManualTimeScope so that time moves only through Clock::advance, then
 * call runFor(0) to serve whatever is due at that instant and return. Other tests post work from
 * several threads, or spawn a loop on its own thread and wait for it through promises or
 * postAndWait. Tests that end with queued work use runUntil or drain, because later tests run on
 * the same thread's loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"

using namespace platform;

namespace {

// Runs the calling thread's loop until `done` or, as a safety net against a
// hang in a broken build, a generous time (real time is in force here).
bool runUntilDone(const std::function<bool()>& done) { return RunLoop::current().runUntil(done, 30); }

// Leaves the calling thread's loop without leftovers of a test.
void drain() { RunLoop::current().runFor(0); }

}  // namespace

// From a fresh thread, current() is a different loop, while main() still returns the same object
// and reports that it is not current there.
TEST(RunLoop, MainLoopBelongsToTheInitialThread) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    EXPECT_TRUE(RunLoop::main().isCurrent());

    RunLoop* seenCurrent = nullptr;
    RunLoop* seenMain = nullptr;
    bool mainThread = true;
    bool mainIsCurrent = true;
    // The helper thread only records what it saw; join orders those writes before the checks
    // below.
    std::thread([&] {
        seenCurrent = &RunLoop::current();
        seenMain = &RunLoop::main();
        mainThread = RunLoop::isMainThread();
        mainIsCurrent = RunLoop::main().isCurrent();
    }).join();
    EXPECT_NE(seenCurrent, &RunLoop::main());
    EXPECT_EQ(seenMain, &RunLoop::main());
    EXPECT_FALSE(mainThread);
    EXPECT_FALSE(mainIsCurrent);
}

TEST(RunLoop, PostedWorkRunsInPostingOrderFromEveryThread) {
    RunLoop& loop = RunLoop::current();
    constexpr int kThreads = 6;
    constexpr int kEach = 300;
    std::vector<std::vector<int>> seen(kThreads);  // touched on the loop's thread only
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread posts i = 0..299 in order. Only the order within one thread is
                // asserted, not how the threads interleave.
                loop.post([&, t, i] {
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    // Work posted by the loop's own thread keeps its order too.
    std::vector<int> own;
    for (int i = 0; i < 50; ++i) loop.post([&, i] { own.push_back(i); });

    // Posts from the six threads may still be arriving, so the loop runs until all 6 × 300 = 1800
    // blocks and the 50 own posts have run.
    ASSERT_TRUE(runUntilDone([&] { return total == kThreads * kEach && own.size() == 50; }));
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(own[i], i);
}

TEST(RunLoop, PostWakesALoopBlockedInRunAndStopEndsIt) {
    // The spawned loop runs on a new thread, so the test talks to it only through posts.
    auto loop = RunLoop::spawn("test worker");
    ASSERT_FALSE(loop->isCurrent());
    // The promise carries the answers back, and get() blocks until the worker's loop has woken and
    // run the block.
    std::promise<std::pair<bool, bool>> where;
    loop->post([&] { where.set_value({loop->isCurrent(), RunLoop::isMainThread()}); });
    auto [onLoop, onMain] = where.get_future().get();
    EXPECT_TRUE(onLoop);
    EXPECT_FALSE(onMain);

    int answer = 0;
    // postAndWait returns only after the block has run on the worker, so answer is already set
    // when it is read.
    loop->postAndWait([&] { answer = 42; });
    EXPECT_EQ(answer, 42);
    // An exception thrown in the block reaches the waiting caller as the same type.
    EXPECT_THROW(loop->postAndWait([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // Still serving after the exception.
    loop->postAndWait([&] { answer = 43; });
    EXPECT_EQ(answer, 43);
    loop->stop();
}

TEST(RunLoop, PostAndWaitOnItsOwnThreadRunsAtOnce) {
    bool ran = false;
    // On the loop's own thread the block runs before postAndWait returns, with no run of the loop.
    RunLoop::current().postAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(RunLoop, StopBeforeRunEndsTheNextRunAtOnce) {
    RunLoop& loop = RunLoop::current();
    // A stop with no run in progress is kept, and the next run returns at once.
    loop.stop();
    loop.run();  // returns at once instead of blocking
    EXPECT_FALSE(loop.isRunning());
}

TEST(RunLoop, TimersFireInDueOrderTiesInSchedulingOrderNeverEarly) {
    // Timers become due only when Clock::advance moves time, and fire only when runFor(0) serves
    // them.
    ManualTimeScope manual;
    std::vector<std::string> fired;
    auto add = [&](double at, std::string tag) {
        return Timer::schedule(at, false, [&fired, tag](Timer&) { fired.push_back(tag); });
    };
    auto t5 = add(5, "5");
    auto t1a = add(1, "1a");
    auto t3 = add(3, "3");
    auto t1b = add(1, "1b");
    auto t0 = add(0, "0");

    // At time 0 only the zero-delay timer is due.
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, (std::vector<std::string>{"0"}));
    // At 0.999 s the 1 s timers are still not due, so nothing fires early.
    Clock::advance(0.999);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, (std::vector<std::string>{"0"}));
    // At 10.999 s everything is due. The timers fire by due time, and the two 1 s timers fire in
    // the order they were scheduled.
    Clock::advance(10);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, (std::vector<std::string>{"0", "1a", "1b", "3", "5"}));
    EXPECT_FALSE(t1a->isValid());  // a one-shot timer is spent once it fired
}

TEST(RunLoop, TenMinuteTimerUnderManualTime) {
    ManualTimeScope manual;
    int fired = 0;
    // A one-shot timer due at 600 s.
    auto timer = Timer::schedule(600, false, [&](Timer&) { ++fired; });
    // 599.9 s is still short. The next 0.1 s reaches the due time.
    Clock::advance(599.9);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, 0);
    Clock::advance(0.1);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, 1);
    // Another 600 s adds nothing, because a one-shot timer fires once.
    Clock::advance(600);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, RepeatingTimerKeepsItsPlanAndSkipsMissedTimes) {
    ManualTimeScope manual;
    std::vector<double> at;
    const double start = Clock::monotonic();
    // Repeats every 60 s. Each firing records the elapsed manual time, and the fourth firing
    // invalidates the timer.
    auto timer = Timer::schedule(60, true, [&](Timer& t) {
        at.push_back(Clock::monotonic() - start);
        if (at.size() == 4) t.invalidate();
    });
    auto step = [](double s) {
        Clock::advance(s);
        RunLoop::current().runFor(0);
    };
    step(59);
    EXPECT_TRUE(at.empty());
    step(1);  // 60
    ASSERT_EQ(at.size(), 1u);
    step(59.5);  // 119.5
    EXPECT_EQ(at.size(), 1u);
    step(0.5);  // 120
    EXPECT_EQ(at.size(), 2u);
    step(600);  // 720: the missed times are skipped, one firing
    EXPECT_EQ(at.size(), 3u);
    step(59);  // 779: the next planned time is 780, not 720 + 60 from the late firing
    EXPECT_EQ(at.size(), 3u);
    step(1);  // 780: fourth firing invalidates
    EXPECT_EQ(at.size(), 4u);
    EXPECT_FALSE(timer->isValid());
    // After invalidation, 600 more seconds add no firing.
    step(600);
    const std::vector<double> expected{60, 120, 720, 780};
    ASSERT_EQ(at.size(), expected.size());
    // Times are doubles built from sums of advances, hence the tolerance.
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], expected[i], 1e-6);
}

TEST(RunLoop, InvalidatedTimerDoesNotFireAndDroppedHandleDoesNotStopIt) {
    ManualTimeScope manual;
    int a = 0, b = 0;
    auto kept = Timer::schedule(1, false, [&](Timer&) { ++a; });
    Timer::schedule(1, false, [&](Timer&) { ++b; });  // handle dropped at once
    // Only kept is cancelled. Dropping the only handle of the other timer leaves it scheduled, as
    // b shows.
    kept->invalidate();
    Clock::advance(2);
    RunLoop::current().runFor(0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(RunLoop, TimerInvalidatedFromAnotherThreadStaysQuiet) {
    ManualTimeScope manual;
    int fired = 0;
    auto timer = Timer::schedule(1, true, [&](Timer&) { ++fired; });
    // An invalidation made on another thread is seen by the loop: five seconds later the repeating
    // timer has fired zero times.
    std::thread([&] { timer->invalidate(); }).join();
    Clock::advance(5);
    RunLoop::current().runFor(0);
    EXPECT_EQ(fired, 0);
}

TEST(RunLoop, RealTimeTimerFires) {
    bool fired = false;
    // Real time: the 10 ms timer must fire within runUntilDone's 30 s bound.
    auto timer = Timer::schedule(0.01, false, [&](Timer&) { fired = true; });
    EXPECT_TRUE(runUntilDone([&] { return fired; }));
}

TEST(RunLoop, DeferredCallsAreCancelledPerTargetAndName) {
    ManualTimeScope manual;
    RunLoop& loop = RunLoop::current();
    int socketA = 0, socketB = 0;  // two objects; only their addresses are used
    std::vector<std::string> ran;
    auto note = [&](std::string s) { return [&ran, s] { ran.push_back(s); }; };

    // Each deferred call is keyed by a target address and a name, so calls can be cancelled by
    // either key without holding a handle.
    loop.performAfter(0, &socketA, "dequeueRead", note("A read"));
    loop.performAfter(0, &socketA, "disconnect", note("A disconnect"));
    loop.performAfter(5, &socketA, "dequeueRead", note("A read later"));
    loop.performAfter(0, &socketB, "dequeueRead", note("B read"));
    loop.performAfter(0, &socketB, "disconnect", note("B disconnect"));

    // With no name, every call of the target is removed, including the one due at 5 s, and the
    // count is returned.
    EXPECT_EQ(loop.cancelPerforms(&socketA), 3u);
    EXPECT_EQ(loop.cancelPerforms(&socketB, "disconnect"), 1u);
    // A repeated cancel finds nothing and returns 0.
    EXPECT_EQ(loop.cancelPerforms(&socketB, "disconnect"), 0u);
    Clock::advance(10);
    loop.runFor(0);
    EXPECT_EQ(ran, (std::vector<std::string>{"B read"}));
}

TEST(RunLoop, DeferredCallCancelledByAnEarlierOneNeverRuns) {
    RunLoop& loop = RunLoop::current();
    int socket = 0;
    std::vector<std::string> ran;
    // Closing a socket cancels what it had queued, even calls already due.
    loop.performAfter(0, &socket, "close", [&] {
        ran.push_back("close");
        // This also removes "dequeueRead", which is already due and queued behind this call.
        loop.cancelPerforms(&socket);
    });
    loop.performAfter(0, &socket, "dequeueRead", [&] { ran.push_back("read"); });
    // A call with a null target and a different name shows that unrelated calls still run after
    // the cancel.
    loop.performAfter(0, nullptr, "marker", [&] { ran.push_back("marker"); });
    // The read never runs, so the size reaches 2 only through close and marker. drain then serves
    // any leftovers before the exact check.
    ASSERT_TRUE(runUntilDone([&] { return ran.size() >= 2; }));
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"close", "marker"}));
}

TEST(RunLoop, ZeroDelayCallsKeepTheirOrderAndRunAfterTheCurrentCallback) {
    RunLoop& loop = RunLoop::current();
    std::vector<int> ran;
    loop.post([&] {
        // All twenty share the same target and name, yet none replaces another and they run in
        // scheduling order.
        for (int i = 0; i < 20; ++i) loop.performAfter(0, &ran, "step", [&ran, i] { ran.push_back(i); });
        EXPECT_TRUE(ran.empty());  // nothing runs inside the scheduling callback
    });
    ASSERT_TRUE(runUntilDone([&] { return ran.size() == 20; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], i);
}

TEST(RunLoop, CancelFromAnotherThread) {
    ManualTimeScope manual;
    RunLoop& loop = RunLoop::current();
    int target = 0;
    bool ran = false;
    loop.performAfter(1, &target, "x", [&] { ran = true; });
    std::size_t cancelled = 0;
    // Cancelling from another thread removes the call before it is due and reports one call
    // removed.
    std::thread([&] { cancelled = loop.cancelPerforms(&target); }).join();
    EXPECT_EQ(cancelled, 1u);
    Clock::advance(2);
    loop.runFor(0);
    EXPECT_FALSE(ran);
}

TEST(RunLoop, NestedRunServesWorkAndStopEndsOnlyTheInnermost) {
    RunLoop& loop = RunLoop::current();
    std::vector<std::string> trace;
    bool timerFired = false;
    loop.post([&] {
        trace.push_back("outer callback");
        // A modal wait: posted work and timers keep being served.
        auto timer = Timer::schedule(0, false, [&](Timer&) { timerFired = true; });
        loop.post([&] { trace.push_back("inner work"); });
        loop.post([&] { loop.stop(); });
        // A nested run inside a callback serves the queue until the stop posted just above it.
        loop.run();
        // stop ended only the inner run. The outer run resumes after this callback returns.
        trace.push_back("inner run ended");
        EXPECT_TRUE(loop.isRunning());  // the outer run goes on
    });
    loop.post([&] { trace.push_back("after"); });
    ASSERT_TRUE(runUntilDone([&] { return trace.size() == 4; }));
    // The inner run serves everything that is queued, in order: also work
    // posted before the outer callback began.
    EXPECT_EQ(trace, (std::vector<std::string>{"outer callback", "after", "inner work", "inner run ended"}));
    EXPECT_TRUE(timerFired);
}

TEST(RunLoop, RunUntilAnswersWhetherTheConditionCameTrue) {
    ManualTimeScope manual;
    RunLoop& loop = RunLoop::current();
    // Time passes only when someone moves it: here a callback of the loop.
    loop.post([] { Clock::advance(10); });
    // The posted block moves time 10 s, past the 5 s limit, so runUntil gives up and returns
    // false.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 5));

    bool flag = false;
    loop.post([&] { flag = true; });
    // The condition becomes true through posted work, well within the limit, so runUntil returns
    // true.
    EXPECT_TRUE(loop.runUntil([&] { return flag; }, 5));
}

TEST(RunLoop, RunUntilSeesAConditionSetByAnotherThreadWithoutAPost) {
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    // Nothing is posted to wake the loop, yet runUntil still notices the flag within 30 s.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return flag.load(); }, 30));
    setter.join();
}

TEST(RunLoop, TimerDoesNotFireInsideItsOwnActionDuringANestedRun) {
    ManualTimeScope manual;
    RunLoop& loop = RunLoop::current();
    int depth = 0, maxDepth = 0, count = 0;
    auto timer = Timer::schedule(1, true, [&](Timer& t) {
        ++count;
        maxDepth = std::max(maxDepth, ++depth);
        if (count == 1) {
            // On the first firing, time jumps 5 s and a nested run is made while the action is
            // still on the stack.
            Clock::advance(5);
            loop.runFor(0);  // the timer is due again, but is busy
        }
        --depth;
        if (count == 2) t.invalidate();
    });
    Clock::advance(1);
    // First firing at 1 s. The nested run inside it does not fire the timer again, so count stays
    // 1.
    loop.runFor(0);
    EXPECT_EQ(count, 1);
    Clock::advance(1);
    // At 7 s the busy flag is gone, so the second firing comes from this outer run and invalidates
    // the timer.
    loop.runFor(0);
    // A depth of 1 means the action was never entered from within itself.
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(count, 2);
}

TEST(RunLoop, ExceptionLeavesTheRunAndTheLoopStaysUsable) {
    RunLoop& loop = RunLoop::current();
    loop.post([] { throw std::runtime_error("callback failed"); });
    // The exception thrown by the callback leaves runUntil and ends the run.
    EXPECT_THROW(loop.runUntil([] { return false; }, 30), std::runtime_error);
    EXPECT_FALSE(loop.isRunning());
    bool ran = false;
    loop.post([&] { ran = true; });
    // Later posts are still served.
    EXPECT_TRUE(runUntilDone([&] { return ran; }));
}

TEST(RunLoop, ThrowingRepeatingTimerKeepsItsSchedule) {
    ManualTimeScope manual;
    int count = 0;
    auto timer = Timer::schedule(1, true, [&](Timer&) {
        if (++count == 1) throw std::runtime_error("first tick fails");
    });
    Clock::advance(1);
    // The first tick's exception leaves runFor.
    EXPECT_THROW(RunLoop::current().runFor(0), std::runtime_error);
    Clock::advance(1);
    // The timer stayed scheduled, so the tick at 2 s runs.
    RunLoop::current().runFor(0);
    EXPECT_EQ(count, 2);
    timer->invalidate();
}

TEST(RunLoop, AdvancingTheClockFiresTimersOfEveryRunLoop) {
    ManualTimeScope manual;
    auto worker = RunLoop::spawn("timer worker");
    std::promise<void> fired;
    // The timer is scheduled from the worker's thread, so it belongs to the worker's loop.
    worker->postAndWait([&] { Timer::schedule(600, false, [&](Timer&) { fired.set_value(); }); });
    // Moving manual time on the test thread must wake the worker so that its timer fires there.
    Clock::advance(600);
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    worker->stop();
}
