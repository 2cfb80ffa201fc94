/*
 * Tests OperationQueue and Operation together: which queued operation starts next, when a
 * dependency may be added, the concurrency width, cancellation, dependencies across queues, custom
 * readiness, enqueueing rules, the main queue and BlockOperation in its synchronous and
 * asynchronous forms. Trace collects events from any thread and lets a test wait until a number of
 * them have arrived. HeldOperation is asynchronous, so it stays executing until the test calls
 * finish(). drained waits for a queue to empty. Most waits give up after 30 seconds, so a stuck
 * queue shows as a failed assertion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/BlockOperation.h"
#include "platform/Error.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"

using namespace platform;

namespace {

// A thread-safe record of what happened, with a wait for a count.
class Trace {
public:
    void add(std::string s) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(s));
        // Waking every waiter on each add lets waitFor re-check its count after each new entry.
        cv_.notify_all();
    }
    std::vector<std::string> items() const {
        std::lock_guard lock(m_);
        return items_;
    }
    // Waits (real time, as a safety net) until at least n items are there.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(m_);
        // Returns the predicate's value, so a timeout with fewer than n entries reports false
        // instead of throwing.
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return items_.size() >= n; });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

// An asynchronous operation that the test finishes by hand.
class HeldOperation : public Operation {
public:
    HeldOperation(std::string name, Trace& trace) : trace_(trace) { setName(std::move(name)); }
    // Because it is asynchronous, returning from main does not finish the operation; it keeps its
    // place in the queue's width until finish() is called.
    bool isAsynchronous() const override { return true; }
    // Recording whether it was cancelled lets tests see an operation that is started only to
    // notice its cancel.
    void main() override { trace_.add(name() + (isCancelled() ? " started cancelled" : " started")); }

private:
    Trace& trace_;
};

// Waits for the queue with a safety net.
bool drained(const std::shared_ptr<OperationQueue>& queue) {
    // The wait runs on its own thread so the caller can stop waiting after 30 seconds and report
    // false.
    auto f = std::async(std::launch::async, [&] { queue->waitUntilAllOperationsAreFinished(); });
    return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace

TEST(OperationQueue, StartsTheFirstReadyOperationNotTheHead) {
    // A queue of width one runs a request; behind it waits a second request,
    // then comes a token refresh that the waiting request is made to depend
    // on. When the first request ends, the refresh must run before the
    // waiting request, although the request is older.
    Trace trace;
    auto queue = OperationQueue::create("width one");
    queue->setMaxConcurrentOperationCount(1);
    auto running = std::make_shared<HeldOperation>("running", trace);
    queue->addOperation(running);
    // Waiting for "running started" makes sure the queue's only slot is taken before the next two
    // operations arrive.
    ASSERT_TRUE(trace.waitFor(1));

    auto request = BlockOperation::create([&] { trace.add("request"); });
    queue->addOperation(request);
    auto refresh = BlockOperation::create([&] { trace.add("refresh"); });
    // The request is queued but not started, so the dependency is accepted and the request stops
    // being ready.
    EXPECT_TRUE(request->addDependency(refresh));  // added while the request waits
    queue->addOperation(refresh);

    // Freeing the slot makes the queue choose among the waiting operations. refresh is ready and
    // request is not, so refresh runs first although request was added earlier.
    running->finish();
    ASSERT_TRUE(drained(queue));
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"running started", "refresh", "request"}));
}

TEST(OperationQueue, DependencyIsRefusedOnceTheOperationStarted) {
    Trace trace;
    auto queue = OperationQueue::create();
    auto held = std::make_shared<HeldOperation>("held", trace);
    queue->addOperation(held);
    ASSERT_TRUE(trace.waitFor(1));
    auto other = BlockOperation::create([] {});
    // held is executing, so the dependency is refused and its list stays empty.
    EXPECT_FALSE(held->addDependency(other));
    EXPECT_TRUE(held->dependencies().empty());
    held->finish();
    ASSERT_TRUE(drained(queue));
    // The other direction: a new operation may depend on one that has already finished.
    EXPECT_TRUE(BlockOperation::create([] {})->addDependency(held));  // a finished dependency is fine
}

TEST(OperationQueue, NeverRunsMoreThanTheLimit) {
    constexpr int kOps = 12;
    constexpr int kLimit = 3;
    auto queue = OperationQueue::create("limited");
    queue->setMaxConcurrentOperationCount(kLimit);
    std::mutex m;
    std::condition_variable cv;
    int running = 0, maxRunning = 0;
    std::vector<int> startOrder;
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < kOps; ++i) {
        // Asynchronous blocks do not finish when they return, so each stays running until the loop
        // below calls finish(). running counts them and maxRunning keeps the peak.
        ops.push_back(BlockOperation::createAsynchronous([&, i](std::shared_ptr<Operation>) {
            std::lock_guard lock(m);
            startOrder.push_back(i);
            maxRunning = std::max(maxRunning, ++running);
            cv.notify_all();
        }));
        // Decrements running once the operation has finished.
        ops.back()->setCompletionBlock([&] {
            std::lock_guard lock(m);
            --running;
        });
    }
    for (auto& op : ops) queue->addOperation(op);
    {
        // The queue fills its width.
        std::unique_lock lock(m);
        // With 12 queued and a width of 3, three start at once and the rest wait for a slot.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return startOrder.size() >= kLimit; }));
    }
    // Finish the operations one by one, in the order they started.
    for (int done = 0; done < kOps; ++done) {
        std::unique_lock lock(m);
        // The next to finish is the done-th to start. The wait covers operations that start only
        // after an earlier one finished: finishing the first lets a fourth start, which becomes
        // startOrder[3].
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return startOrder.size() > static_cast<std::size_t>(done); }));
        auto next = ops[startOrder[done]];
        // finish may run the completion block, which takes m, so the lock is released first.
        lock.unlock();
        next->finish();
    }
    ASSERT_TRUE(drained(queue));
    EXPECT_EQ(startOrder.size(), static_cast<std::size_t>(kOps));
    // Equality shows both that the width was filled and that it was never exceeded.
    EXPECT_EQ(maxRunning, kLimit);
}

TEST(OperationQueue, CancelledOperationsFinishWithoutRunningAndWithoutWaitingForDependencies) {
    Trace trace;
    auto queue = OperationQueue::create();
    // never is not queued and never finished, so nothing that depends on it can become ready on
    // its own.
    auto never = std::make_shared<HeldOperation>("never", trace);  // not in any queue: never finishes
    auto sync = BlockOperation::create([&] { trace.add("sync ran"); });
    sync->addDependency(never);
    std::promise<void> completed;
    sync->setCompletionBlock([&] { completed.set_value(); });
    queue->addOperation(sync);
    EXPECT_FALSE(sync->isReady());
    // The cancel lets sync finish without its dependency finishing: its block must not run, but
    // its completion block must fire. A second call of the completion block would make set_value
    // throw.
    sync->cancel();
    auto f = completed.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(sync->isFinished());
    EXPECT_TRUE(sync->isCancelled());

    // An asynchronous operation is still started, to see the cancel itself.
    auto async = std::make_shared<HeldOperation>("async", trace);
    async->addDependency(never);
    queue->addOperation(async);
    // Unlike the block operation, an asynchronous operation is still started after cancel, with
    // isCancelled() true, and the test must then finish it.
    async->cancel();
    ASSERT_TRUE(trace.waitFor(1));
    async->finish();
    ASSERT_TRUE(drained(queue));
    // Only the asynchronous operation recorded anything; the cancelled block never ran.
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"async started cancelled"}));
}

TEST(OperationQueue, DependenciesAcrossQueuesAndCompletionBeforeWaitEnds) {
    Trace trace;
    auto first = OperationQueue::create("first");
    auto second = OperationQueue::create("second");
    // Suspending the second queue holds the prerequisite back, so the dependent is seen waiting in
    // the first queue.
    second->setSuspended(true);
    auto prerequisite = BlockOperation::create([&] { trace.add("prerequisite"); });
    prerequisite->setCompletionBlock([&] { trace.add("prerequisite completion"); });
    auto dependent = BlockOperation::create([&] { trace.add("dependent"); });
    dependent->addDependency(prerequisite);
    first->addOperation(dependent);
    second->addOperation(prerequisite);
    EXPECT_EQ(first->operationCount(), 1u);
    EXPECT_TRUE(trace.items().empty());
    second->setSuspended(false);
    dependent->waitUntilFinished();
    // The prerequisite's completion block has run before the dependent in the other queue starts.
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"prerequisite", "prerequisite completion", "dependent"}));
    ASSERT_TRUE(drained(first));
    EXPECT_EQ(first->operationCount(), 0u);
}

TEST(OperationQueue, CustomReadinessIsAskedAgainWhenItChanges) {
    class Gated : public Operation {
    public:
        // The queue can start this operation only when open_ is set and the base readiness,
        // including dependencies, also holds.
        bool isReady() const override { return open_ && Operation::isReady(); }
        void open() {
            open_ = true;
            // Tells the queue to ask isReady again; the test relies on this call to get the gated
            // operation started.
            readinessChanged();
        }
        void main() override { ran = true; }
        std::atomic<bool> ran{false};

    private:
        // Atomic because open() runs on the test thread while the queue may read isReady on
        // another.
        std::atomic<bool> open_{false};
    };
    auto queue = OperationQueue::create();
    auto gated = std::make_shared<Gated>();
    auto plain = BlockOperation::create([] {});
    queue->addOperation(gated);
    queue->addOperation(plain);
    // plain was added after gated, yet finishes while gated is still not ready.
    plain->waitUntilFinished();  // the gated one does not hold it up
    EXPECT_FALSE(gated->ran);
    gated->open();
    ASSERT_TRUE(drained(queue));
    EXPECT_TRUE(gated->ran);
}

TEST(OperationQueue, AnOperationGoesIntoOneQueueOnce) {
    auto queue = OperationQueue::create();
    // Suspending keeps op pending, so the repeated adds are tried while it is still queued.
    queue->setSuspended(true);
    auto op = BlockOperation::create([] {});
    queue->addOperation(op);
    EXPECT_THROW(queue->addOperation(op), Exception);
    // An operation also belongs to one queue only: a second queue refuses it too.
    EXPECT_THROW(OperationQueue::create()->addOperation(op), Exception);
    queue->setSuspended(false);
    ASSERT_TRUE(drained(queue));
    // A finished operation cannot be queued again.
    EXPECT_THROW(queue->addOperation(op), Exception);  // finished
}

TEST(OperationQueue, CancelAllAndBlockOperationsSeeTheirCancel) {
    auto queue = OperationQueue::create();
    queue->setSuspended(true);
    std::atomic<int> ran{0};
    // This overload wraps each block in an operation; suspension keeps all five from starting
    // before the cancel.
    for (int i = 0; i < 5; ++i) queue->addOperation([&] { ++ran; });
    // Cancelled operations finish without running their blocks, so ran stays 0 after the queue
    // resumes.
    queue->cancelAllOperations();
    queue->setSuspended(false);
    ASSERT_TRUE(drained(queue));
    EXPECT_EQ(ran, 0);
}

TEST(OperationQueue, MainQueueRunsOnTheMainLoopOneAtATime) {
    Trace trace;
    std::atomic<bool> offMain{false};
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            // Operations reach the main queue from a background thread; they run only while the
            // main RunLoop is spun below.
            OperationQueue::main().addOperation([&, i] {
                if (!RunLoop::isMainThread()) offMain = true;
                trace.add(std::to_string(i));
            });
        }
    }).join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return OperationQueue::main().operationCount() == 0; }, 30));
    EXPECT_FALSE(offMain);
    // The main queue ran them one at a time, in the order they were added.
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(OperationQueue, AsynchronousBlockFinishesLaterFromAnotherThread) {
    auto queue = OperationQueue::create();
    std::thread finisher;
    std::promise<void> started;
    // The block receives its own operation, so it can hand it to another thread; returning does
    // not finish it.
    auto op = BlockOperation::createAsynchronous([&](std::shared_ptr<Operation> self) {
        // finisher is assigned before set_value, so once the future's wait returns, the test
        // thread can join it.
        finisher = std::thread([self] { self->finish(); });
        started.set_value();
    });
    queue->addOperation(op);
    started.get_future().wait();
    // Returns only after the finisher thread's finish(), since the block's return did not finish
    // the operation.
    op->waitUntilFinished();
    finisher.join();
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    ASSERT_TRUE(drained(queue));
}

TEST(OperationQueue, ManyProducersAndDependencyChains) {
    // Chains of dependent operations added from several threads at once:
    // each chain runs in order, and nothing is lost.
    auto queue = OperationQueue::create("busy");
    queue->setMaxConcurrentOperationCount(4);
    constexpr int kChains = 6, kLength = 30;
    std::vector<std::vector<int>> seen(kChains);
    // One mutex per chain: a chain's operations run one after another, but up to four chains run
    // at once.
    std::vector<std::mutex> locks(kChains);
    std::vector<std::thread> producers;
    for (int c = 0; c < kChains; ++c) {
        producers.emplace_back([&, c] {
            std::shared_ptr<Operation> previous;
            for (int i = 0; i < kLength; ++i) {
                auto op = BlockOperation::create([&, c, i] {
                    std::lock_guard lock(locks[c]);
                    seen[c].push_back(i);
                });
                // Each link depends on the one before, which may already be running or finished
                // when this one is added.
                if (previous) op->addDependency(previous);
                queue->addOperation(op);
                previous = op;
            }
        });
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(drained(queue));
    for (int c = 0; c < kChains; ++c) {
        ASSERT_EQ(seen[c].size(), static_cast<std::size_t>(kLength));
        // Values 0 to 29 in order show that each chain ran in dependency order and lost nothing.
        for (int i = 0; i < kLength; ++i) EXPECT_EQ(seen[c][i], i);
    }
}
