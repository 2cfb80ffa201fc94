/*
 * Tests serial queues, the global pool, the main queue driven by RunLoop, delayed work through
 * after, DispatchGroup and dispatchOnce. Most tests count blocks that find another block of the
 * same queue already inside, and record the order in which blocks run. This shows that a serial
 * queue runs one block at a time, in submission order, whether work arrives by async or by sync.
 * Waits that could hang are bounded by a 30-second real-time limit through ready or ends.
 * Time-based behaviour runs on manual Clock time.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DispatchGroup.h"
#include "platform/DispatchQueue.h"
#include "platform/Error.h"
#include "platform/RunLoop.h"
#include "platform/ThreadCrashState.h"

using namespace platform;

namespace {

// Safety net against a hang in a broken build; real time.
template <typename T>
bool ready(std::future<T>& f) {
    // Returns false instead of blocking forever, so a deadlock shows up as a failed assertion.
    return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// Runs a blocking wait on another thread and answers whether it ended.
bool ends(std::function<void()> wait) {
    // The launch::async policy runs the wait on its own thread, leaving the calling thread free to
    // time it.
    auto f = std::async(std::launch::async, std::move(wait));
    return ready(f);
}

}  // namespace

TEST(DispatchQueue, SerialQueuesRunInOrderOneAtATimeAndSideBySide) {
    constexpr int kQueues = 4;
    constexpr int kBlocks = 500;
    struct Track {
        std::shared_ptr<DispatchQueue> queue;
        std::vector<int> order;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
    };
    std::vector<Track> tracks(kQueues);
    DispatchGroup group;
    for (int q = 0; q < kQueues; ++q) tracks[q].queue = DispatchQueue::createSerial("test.serial." + std::to_string(q));
    for (int i = 0; i < kBlocks; ++i) {
        for (auto& t : tracks) {
            // Each queue's blocks share one Track, so order is written without a lock; this relies
            // on the queue running them one at a time.
            group.async(*t.queue, [&t, i] {
                // A nonzero count before this block's own increment means another block of the
                // same queue is still inside.
                if (t.inside.fetch_add(1) != 0) ++t.overlaps;
                t.order.push_back(i);
                t.inside.fetch_sub(1);
            });
        }
    }
    ASSERT_TRUE(ends([&] { group.wait(); }));
    for (auto& t : tracks) {
        EXPECT_EQ(t.overlaps, 0);
        ASSERT_EQ(t.order.size(), static_cast<std::size_t>(kBlocks));
        for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(t.order[i], i);
    }
}

TEST(DispatchQueue, SyncWaitsForEarlierWorkAndRethrows) {
    auto queue = DispatchQueue::createSerial("test.sync");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) queue->async([&, i] { order.push_back(i); });
    // The sync runs after the 100 earlier async blocks, so order holds all of them with -1 last.
    queue->sync([&] { order.push_back(-1); });
    ASSERT_EQ(order.size(), 101u);
    EXPECT_EQ(order.back(), -1);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // The queue goes on after the exception.
    bool ran = false;
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SyncFromInsideItsOwnQueueRunsAtOnce) {
    auto queue = DispatchQueue::createSerial("test.reentrant");
    std::vector<std::string> trace;
    queue->sync([&] {
        trace.push_back("outer");
        EXPECT_TRUE(queue->isCurrent());
        // A sync to the queue that is already running would wait on itself, so it must run the
        // inner block immediately.
        queue->sync([&] { trace.push_back("inner"); });
        trace.push_back("after");
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(DispatchQueue, CurrentLabelNamesTheRunningQueue) {
    auto queue = DispatchQueue::createSerial("com.example.worker");
    std::string seen;
    bool isCurrent = false;
    queue->sync([&] {
        seen = DispatchQueue::currentLabel();
        isCurrent = queue->isCurrent();
    });
    EXPECT_EQ(seen, "com.example.worker");
    EXPECT_TRUE(isCurrent);
    EXPECT_FALSE(queue->isCurrent());
    // The main thread is labelled main, while a thread that belongs to no queue gets an empty
    // label.
    EXPECT_EQ(DispatchQueue::currentLabel(), "main");  // the test runs on the main thread
    std::string fromThread = "unset";
    std::thread([&] { fromThread = DispatchQueue::currentLabel(); }).join();
    EXPECT_EQ(fromThread, "");
}

TEST(DispatchQueue, SyncOnAnIdleSerialQueueRunsOnTheCallingThreadAsThatQueue) {
    auto queue = DispatchQueue::createSerial("test.idle");
    auto second = DispatchQueue::createSerial("test.idle.second");
    // From the main thread and from a thread of no queue; inside the block
    // every lookup answers the queue, and the caller's answers come back.
    // The thread has a signal stack for the block, as the pool's threads do.
    const auto check = [&](const std::string& outside) {
        std::thread::id ranOn;
        std::string label, published, nestedLabel, labelAfterNested;
        bool current = false, nestedCurrent = false, firstCurrentInNested = true, signalStack = false;
        queue->sync([&] {
            ranOn = std::this_thread::get_id();
            stack_t stack{};
            // Passing a null new stack only reads the current one, and SS_DISABLE in its flags
            // means no alternate signal stack is set.
            signalStack = sigaltstack(nullptr, &stack) == 0 && !(stack.ss_flags & SS_DISABLE);
            label = DispatchQueue::currentLabel();
            published = publishedQueueLabel() ? publishedQueueLabel() : "";
            current = queue->isCurrent();
            second->sync([&] {
                nestedLabel = DispatchQueue::currentLabel();
                nestedCurrent = second->isCurrent();
                firstCurrentInNested = queue->isCurrent();
            });
            labelAfterNested = DispatchQueue::currentLabel();
        });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        EXPECT_TRUE(signalStack);
        EXPECT_EQ(label, "test.idle");
        EXPECT_EQ(published, "test.idle");
        EXPECT_TRUE(current);
        EXPECT_EQ(nestedLabel, "test.idle.second");
        EXPECT_TRUE(nestedCurrent);
        // Inside the nested sync only the innermost queue is current; the outer queue is reported
        // again afterwards.
        EXPECT_FALSE(firstCurrentInNested);
        EXPECT_EQ(labelAfterNested, "test.idle");
        EXPECT_FALSE(queue->isCurrent());
        EXPECT_EQ(DispatchQueue::currentLabel(), outside);
    };
    {
        SCOPED_TRACE("main thread");
        check("main");
    }
    std::thread([&] {
        SCOPED_TRACE("plain thread");
        check("");
    }).join();
}

TEST(DispatchQueue, SyncNeverRunsBesideAnotherBlockOfItsQueue) {
    auto queue = DispatchQueue::createSerial("test.exclusion");
    std::vector<std::string> trace;  // touched by the queue's blocks only
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    const auto enter = [&](const char* what) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        trace.push_back(what);
    };
    const auto leave = [&](const char* what) {
        trace.push_back(what);
        inside.fetch_sub(1);
    };
    // A block that holds the queue until `go` is set, saying when it is in.
    const auto holding = [&](const char* start, const char* end, std::promise<void>& in, std::future<void>& go) {
        return [&, start, end] {
            enter(start);
            in.set_value();
            go.wait();
            leave(end);
        };
    };
    // A sync from another thread whose block notes its start and end.
    const auto syncFromAnotherThread = [&](const char* start, const char* end) {
        return std::async(std::launch::async, [&, start, end] {
            queue->sync([&] {
                enter(start);
                leave(end);
            });
        });
    };

    // A block holding the queue on a pool thread: a sync waits for it.
    std::promise<void> held;
    std::promise<void> release;
    auto released = release.get_future();
    queue->async(holding("async", "async end", held, released));
    held.get_future().wait();
    auto waiting = syncFromAnotherThread("sync", "sync end");
    // Still pending after 100 ms shows that the sync is held back by the async block, which waits
    // on go.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(ready(waiting));

    // A sync block holding the queue on its caller's thread: work queued
    // meanwhile, a block and another sync, waits and then runs in order.
    std::promise<void> syncInside;
    std::promise<void> syncLeave;
    auto syncLeft = syncLeave.get_future();
    // Here the holding block runs as a sync on holder's own thread, so the queue is busy without
    // any pool thread.
    std::thread holder([&] { queue->sync(holding("long sync", "long sync end", syncInside, syncLeft)); });
    syncInside.get_future().wait();
    queue->async([&] {
        enter("queued");
        leave("queued end");
    });
    auto later = syncFromAnotherThread("later sync", "later sync end");
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    syncLeave.set_value();
    holder.join();
    ASSERT_TRUE(ready(later));
    queue->sync([] {});

    EXPECT_EQ(overlaps, 0);
    // Each block in the trace ended before the next one started. The queued async ran before the
    // later sync because it was submitted first.
    EXPECT_EQ(trace, (std::vector<std::string>{"async", "async end", "sync", "sync end", "long sync", "long sync end",
                                               "queued", "queued end", "later sync", "later sync end"}));
}

TEST(DispatchQueue, SyncAndAsyncFromManyThreadsRunOneAtATimeInEachThreadsOrder) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 400;
    auto queue = DispatchQueue::createSerial("test.mixed");
    std::vector<std::vector<int>> seen(kThreads);  // touched by the queue's blocks only
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto block = [&, t, i] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                };
                // Every third round is async and the rest are sync, yet each thread's blocks must
                // still run in that thread's submission order across both paths.
                if (i % 3 == 0) {
                    queue->async(block);
                } else {
                    queue->sync(block);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // An empty sync runs after every earlier async block, so all the work is done before the
    // checks.
    queue->sync([] {});
    EXPECT_EQ(overlaps, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kRounds));
        for (int i = 0; i < kRounds; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(DispatchQueue, SyncBlockThatThrowsGivesItsQueueBack) {
    auto queue = DispatchQueue::createSerial("test.throwing");
    std::atomic<bool> queuedRan{false};
    const auto throwing = [&] {
        // It is queued while the throwing block holds the queue, so it can run only once the
        // exception has given the queue back.
        queue->async([&] { queuedRan = true; });  // waits for this block
        throw std::runtime_error("inside");
    };
    EXPECT_THROW(queue->sync(throwing), std::runtime_error);
    EXPECT_FALSE(queue->isCurrent());
    queue->sync([] {});
    EXPECT_TRUE(queuedRan);
    bool ran = false;
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, SyncBlockMayDropTheLastReferenceToItsQueue) {
    auto queue = DispatchQueue::createSerial("test.dropped");
    // The call goes through a raw pointer because the block resets the test's only shared_ptr; the
    // queue must survive until sync returns.
    DispatchQueue* raw = queue.get();
    bool ran = false;
    raw->sync([&] {
        queue.reset();
        ran = true;
    });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, GlobalQueueDoesNotStarveBlocksThatWaitForEachOther) {
    // Every block waits until all of them run at the same time: a pool of
    // a fixed few threads would never get there.
    constexpr int kBlocks = 24;
    // The latch opens only when all 24 blocks are waiting in it at once, so the pool must run at
    // least 24 threads side by side.
    std::latch allInside(kBlocks);
    DispatchGroup group;
    for (int i = 0; i < kBlocks; ++i) group.async(DispatchQueue::global(), [&] { allInside.arrive_and_wait(); });
    ASSERT_TRUE(ends([&] { group.wait(); }));
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            DispatchQueue::main().async([&, i] {
                if (!RunLoop::isMainThread()) offMain = true;
                order.push_back(i);
            });
        }
    }).join();
    // The worker thread has been joined, yet blocks sent to the main queue still wait for the main
    // run loop.
    EXPECT_TRUE(order.empty());  // nothing runs until the main loop runs
    // runUntil drives the main loop until all 50 blocks have run or 30 seconds pass.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 50; }, 30));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, MainQueueSyncFromAnotherThreadWaitsForTheMainLoop) {
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    std::thread worker([&] {
        // The worker blocks here until the main thread's runUntil services the queue.
        DispatchQueue::main().sync([&] { ranOnMain = RunLoop::isMainThread(); });
        done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 30));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueue, AfterWaitsOnTheClock) {
    ManualTimeScope manual;
    const double start = Clock::monotonic();
    std::vector<double> ranAt;
    DispatchQueue::main().after(600, [&] { ranAt.push_back(Clock::monotonic() - start); });
    Clock::advance(599);
    // runFor(0) gives the loop one pass, which fires only work already due at 599 seconds; there
    // is none.
    RunLoop::main().runFor(0);
    EXPECT_TRUE(ranAt.empty());
    Clock::advance(1);
    RunLoop::main().runFor(0);
    ASSERT_EQ(ranAt.size(), 1u);
    // The block fires exactly when manual time reaches 600, not later.
    EXPECT_NEAR(ranAt[0], 600, 1e-6);
}

TEST(DispatchQueue, AfterOnASerialQueueFiresInDueOrder) {
    ManualTimeScope manual;
    auto queue = DispatchQueue::createSerial("test.after");
    std::mutex m;
    std::vector<int> order;
    std::promise<void> last;
    auto note = [&](int n) {
        return [&, n] {
            std::lock_guard lock(m);
            order.push_back(n);
            if (order.size() == 3) last.set_value();
        };
    };
    queue->after(300, note(3));
    queue->after(10, note(1));
    queue->after(60, note(2));
    // One advance passes all three deadlines, yet the blocks must still run in deadline order (10,
    // 60, 300), not in submission order.
    Clock::advance(600);
    auto f = last.get_future();
    ASSERT_TRUE(ready(f));
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchGroup, NotifyRunsOnceWhenTheGroupEmpties) {
    DispatchGroup group;
    std::atomic<int> done{0};
    std::atomic<int> sumAtNotify{-1};
    std::promise<void> notified;
    // Holding the group open keeps it from emptying early, so notify cannot fire before all 40
    // blocks are queued.
    group.enter();  // held open until everything is queued
    for (int i = 0; i < 40; ++i) group.async(DispatchQueue::global(), [&] { ++done; });
    group.notify(DispatchQueue::global(), [&] {
        sumAtNotify = done.load();
        notified.set_value();
    });
    group.leave();
    auto f = notified.get_future();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(sumAtNotify, 40);
    EXPECT_TRUE(group.wait());

    // Notifying an empty group runs at once (on the queue).
    std::promise<void> again;
    // The group is empty again after wait, so the block is queued on the global queue right away.
    group.notify(DispatchQueue::global(), [&] { again.set_value(); });
    auto g = again.get_future();
    EXPECT_TRUE(ready(g));
}

TEST(DispatchGroup, WaitTimesOutOnTheClock) {
    ManualTimeScope manual;
    DispatchGroup group;
    group.enter();
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop) {
            Clock::advance(1);
            std::this_thread::yield();
        }
    });
    // The mover thread moves time one second per step, so wait(30) returns false once 30 manual
    // seconds pass with the group still entered.
    EXPECT_FALSE(group.wait(30));
    stop = true;
    mover.join();
    group.leave();
    // After leave the group is empty, so even a zero timeout succeeds.
    EXPECT_TRUE(group.wait(0));
}

TEST(DispatchGroup, LeaveWithoutEnterIsRefused) {
    DispatchGroup group;
    EXPECT_THROW(group.leave(), Exception);
}

TEST(DispatchOnce, RunsOnceAcrossThreads) {
    OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    // Eight threads race on one flag, and the later call on the main thread finds it already done.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatchOnce(flag, [&] { ++runs; }); });
    for (auto& t : threads) t.join();
    dispatchOnce(flag, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}
