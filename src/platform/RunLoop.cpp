/*
 * Runs one asio I/O context per thread as a run loop. Work is posted to the context, and timers
 * are kept in a map ordered by deadline and then sequence number, with a single asio timer (wake)
 * armed for the earliest. Adding a timer, a clock change and the end of a firing pass each post a
 * rearm, coalesced by rearmPosted; rearm either fires due timers or arms wake. Each run call
 * registers a Level, so stop() ends the innermost run, or the next one when none is running. The
 * main loop belongs to the thread whose id equals the process id; other threads create theirs on
 * first use.
 */
#include "RunLoop.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "RunLoopImpl.h"
#include "ThreadCrashState.h"
#include "Timer.h"

namespace platform {

namespace {

// Keeps a thread's own loop alive for as long as the thread exists.
thread_local std::shared_ptr<RunLoop> tlsLoop;

// The longest a runUntil() sleeps before it looks at its condition again.
constexpr double kConditionPollSeconds = 0.01;

// The calling thread's id and the process id, asked of the system once:
// they are compared at every scheduled piece of work, and each system call
// costs. A child made by fork() learns its own ids anew.
thread_local pid_t tlsThreadId = 0;
std::atomic<pid_t> processId{0};

// Runs in a fork child. The cached ids belong to the parent, so they are cleared and asked again
// on next use.
void forgetIdsAfterFork() {
    tlsThreadId = 0;  // the forking thread's, the only one in the child
    processId.store(0, std::memory_order_relaxed);
}

pid_t currentThreadId() {
    if (tlsThreadId == 0) {
        static std::once_flag once;
        // The fork handler is registered once per process, on the first id query.
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forgetIdsAfterFork); });
        tlsThreadId = gettid();
    }
    return tlsThreadId;
}

pid_t currentProcessId() {
    pid_t id = processId.load(std::memory_order_relaxed);
    if (id == 0) {
        // Relaxed ordering suffices, since every thread that races here stores the same id.
        id = getpid();
        processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace

RunLoop::RunLoop(pid_t thread) : impl_(std::make_unique<Impl>(thread)) {}

std::shared_ptr<RunLoop> RunLoop::make(pid_t thread) {
    // A shared_ptr is created at once so that shared_from_this and weak_from_this work. The
    // observer keeps a raw pointer, so it is removed first thing in the destructor.
    std::shared_ptr<RunLoop> loop(new RunLoop(thread));
    RunLoop* self = loop.get();
    // Moving or switching the clock may make timers due (or change how they
    // are waited for).
    loop->impl_->clockObserver = Clock::addObserver([self] { self->requestRearm(); });
    return loop;
}

RunLoop::~RunLoop() {
    Clock::removeObserver(impl_->clockObserver);
    // Timers' actions are destroyed before the loop's I/O context.
    decltype(impl_->timers) timers;
    {
        std::lock_guard lock(impl_->mutex);
        // Timers are taken out under the lock and released after it is dropped, as remove and
        // cancelMatching also do.
        timers.swap(impl_->timers);
    }
    timers.clear();
    impl_.reset();
}

// On Linux the initial thread's id equals the process id.
bool RunLoop::isMainThread() { return currentThreadId() == currentProcessId(); }

RunLoop& RunLoop::main() {
    // Never destroyed: other threads may post to it until the process ends.
    static auto* holder = new std::shared_ptr<RunLoop>(make(currentProcessId()));
    return **holder;
}

RunLoop& RunLoop::current() {
    if (isMainThread()) return main();
    if (!tlsLoop) tlsLoop = make(currentThreadId());
    return *tlsLoop;
}

std::shared_ptr<RunLoop> RunLoop::spawn(std::string name) {
    std::thread thread;
    auto loop = spawn(std::move(name), thread);
    // The detached thread keeps running its loop until the loop is stopped.
    thread.detach();
    return loop;
}

std::shared_ptr<RunLoop> RunLoop::spawn(std::string name, std::thread& thread) {
    std::promise<std::shared_ptr<RunLoop>> started;
    auto future = started.get_future();
    // started is captured by reference; this is sound only because spawn blocks on the future
    // until the thread has set it.
    thread = std::thread([name = std::move(name), &started] {
        // The system keeps at most 15 bytes of a thread's name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        ensureThreadSignalStack();
        QueueLabelScope label(name.c_str());
        RunLoop& loop = current();
        started.set_value(loop.shared_from_this());
        loop.run();
    });
    return future.get();
}

bool RunLoop::isCurrent() const { return currentThreadId() == impl_->thread; }

void RunLoop::post(std::function<void()> work) { asio::post(impl_->context, std::move(work)); }

void RunLoop::postAndWait(std::function<void()> work) {
    // On the loop's own thread the work runs inline, because waiting for a posted job there would
    // never end.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing by reference is sound because future.get() waits, and it rethrows any exception
    // the work threw.
    post([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

// ---- timers and deferred calls

void RunLoop::add(const std::shared_ptr<Timer>& timer) {
    // A negative interval counts as zero. The deadline is computed before the lock is taken.
    const double deadline = Clock::monotonic() + std::max(0.0, timer->interval_);
    std::lock_guard lock(impl_->mutex);
    // A timer invalidated before it is added is never queued.
    if (!timer->valid_) return;
    timer->loop_ = weak_from_this();
    timer->deadline_ = deadline;
    // The sequence number orders timers with equal deadlines by insertion and, with the deadline,
    // forms the map key.
    timer->seq_ = impl_->nextSeq++;
    timer->queued_ = true;
    impl_->timers.emplace(std::make_pair(deadline, timer->seq_), timer);
    requestRearmLocked();
}

void RunLoop::requestRearm() {
    std::lock_guard lock(impl_->mutex);
    requestRearmLocked();
}

void RunLoop::requestRearmLocked() {
    // At most one rearm is pending at a time; rearm() clears the flag under the same mutex.
    if (impl_->rearmPosted) return;
    impl_->rearmPosted = true;
    asio::post(impl_->context, [this] { rearm(); });
}

void RunLoop::remove(Timer& timer) {
    // Declared before the lock, so the timer is released only after the lock is dropped.
    std::shared_ptr<Timer> removed;  // released after the lock
    std::lock_guard lock(impl_->mutex);
    if (!timer.queued_) return;
    // The key is rebuilt from the deadline and sequence stored when the timer was queued.
    auto it = impl_->timers.find(std::make_pair(timer.deadline_, timer.seq_));
    if (it != impl_->timers.end()) {
        removed = std::move(it->second);
        impl_->timers.erase(it);
    }
    timer.queued_ = false;
}

void RunLoop::performAfter(double delay, const void* target, std::string name, std::function<void()> work) {
    auto timer = std::make_shared<Timer>(
        delay, false, [work = std::move(work)](Timer&) { work(); }, target, std::move(name));
    add(timer);
}

namespace {

template <typename Match>
std::size_t cancelMatching(RunLoop::Impl& impl, Match match) {
    std::vector<std::shared_ptr<Timer>> cancelled;  // destroyed after the lock
    {
        std::lock_guard lock(impl.mutex);
        for (auto it = impl.timers.begin(); it != impl.timers.end();) {
            if (match(*it->second)) {
                cancelled.push_back(std::move(it->second));
                it = impl.timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Timers are invalidated outside the lock, after removal from the map.
    for (auto& t : cancelled) t->invalidate();
    return cancelled.size();
}

}  // namespace

std::size_t RunLoop::cancelPerforms(const void* target) {
    // A null target never matches, so performs scheduled without a target cannot be cancelled by
    // target.
    return cancelMatching(*impl_, [target](const Timer& t) { return t.target_ != nullptr && t.target_ == target; });
}

std::size_t RunLoop::cancelPerforms(const void* target, std::string_view name) {
    return cancelMatching(*impl_, [target, name](const Timer& t) {
        return t.target_ != nullptr && t.target_ == target && t.name_ == name;
    });
}

// Arms the wake-up for the earliest timer (loop thread).
void RunLoop::rearm() {
    double earliest;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->rearmPosted = false;
        if (impl_->timers.empty()) {
            impl_->wake.cancel();
            return;
        }
        earliest = impl_->timers.begin()->first.first;
    }
    // A timer due within kTolerance of now counts as due.
    const double now = Clock::monotonic() + Clock::kTolerance;
    if (earliest <= now) {
        impl_->wake.cancel();
        fireDue();
    } else if (Clock::isManual()) {
        // Only Clock::advance() makes time pass; its observer rearms.
        impl_->wake.cancel();
    } else {
        impl_->wake.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(earliest - now + Clock::kTolerance)));
        impl_->wake.async_wait([this](const asio::error_code& ec) {
            // A wait cancelled by a later rearm completes with an error and fires nothing.
            if (!ec) fireDue();
        });
    }
}

// Fires the timers that are due now, in order; timers that become due
// during this pass (scheduled or rescheduled by an action) wait for the next.
void RunLoop::fireDue() {
    // Requests a rearm on every exit, including one caused by an exception thrown by an action.
    struct Rearm {
        RunLoop& loop;
        ~Rearm() { loop.requestRearm(); }
    } rearmAfterwards{*this};
    const double now = Clock::monotonic() + Clock::kTolerance;
    std::uint64_t limit;
    {
        std::lock_guard lock(impl_->mutex);
        // Timers added during this pass, including repeating ones requeued with a new sequence
        // number, have a sequence at or past limit and so wait for the next pass.
        limit = impl_->nextSeq;
    }
    for (;;) {
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(impl_->mutex);
            for (auto it = impl_->timers.begin(); it != impl_->timers.end() && it->first.first <= now; ++it) {
                if (it->first.second < limit) {
                    timer = std::move(it->second);
                    impl_->timers.erase(it);
                    timer->queued_ = false;
                    break;
                }
            }
        }
        if (!timer) break;
        if (!timer->repeats_) {
            // The exchange lets a one-shot run at most once and skips one that was invalidated.
            if (!timer->valid_.exchange(false)) continue;
            // A one-shot action is released once it has run.
            Timer::Action action = std::move(timer->action_);
            action(*timer);
            continue;
        }
        // Puts a repeating timer back for its next planned time, also when
        // its action throws.
        struct Requeue {
            RunLoop& loop;
            Timer& t;
            ~Requeue() {
                const double after = Clock::monotonic();
                // Missed periods are skipped rather than fired in a burst. For example, with
                // deadline 10, interval 1 and the clock at 13.5, next is 11, floor(2.5) + 1 gives
                // 3, and the timer moves to 14.
                double next = t.deadline_ + t.interval_;
                if (next <= after + Clock::kTolerance) {
                    next += (std::floor((after + Clock::kTolerance - next) / t.interval_) + 1) * t.interval_;
                }
                std::lock_guard lock(loop.impl_->mutex);
                // The timer is not requeued if its action invalidated it or queued it again.
                if (!t.valid_ || t.queued_) return;
                t.deadline_ = next;
                t.seq_ = loop.impl_->nextSeq++;
                t.queued_ = true;
                loop.impl_->timers.emplace(std::make_pair(next, t.seq_), t.shared_from_this());
            }
        };
        Requeue requeue{*this, *timer};
        // An invalidated repeating timer still passes through Requeue, which then leaves it out.
        if (timer->valid_) timer->action_(*timer);
    }
}

// ---- running

namespace {

// Registers a run level for the duration of a run call.
class LevelScope {
public:
    explicit LevelScope(RunLoop::Impl& impl) : impl_(impl) {
        std::lock_guard lock(impl_.mutex);
        // A stop() that arrived while no run was active ends this run before it starts.
        if (impl_.pendingStop) {
            impl_.pendingStop = false;
            level_.stopped = true;
        }
        impl_.levels.push_back(&level_);
    }
    ~LevelScope() {
        std::lock_guard lock(impl_.mutex);
        impl_.levels.erase(std::find(impl_.levels.begin(), impl_.levels.end(), &level_));
    }
    bool stopped() const { return level_.stopped; }

private:
    RunLoop::Impl& impl_;
    RunLoop::Impl::Level level_;
};

}  // namespace

void RunLoop::run() {
    // run_one blocks until some handler runs, so stop() posts an empty handler to let this loop
    // see the flag.
    LevelScope level(*impl_);
    while (!level.stopped()) impl_->context.run_one();
}

void RunLoop::runPending() {
    LevelScope level(*impl_);
    auto reached = std::make_shared<bool>(false);
    // Handles work until this marker handler has run, so later posts wait for a later pass.
    asio::post(impl_->context, [reached] { *reached = true; });
    while (!*reached && !level.stopped()) impl_->context.run_one();
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeout) {
    // A timeout that is zero, negative or NaN gives a single pass over pending work.
    if (!(timeout > 0)) {
        if (done()) return true;
        runPending();
        return done();
    }
    LevelScope level(*impl_);
    const double deadline = Clock::monotonic() + timeout;
    for (;;) {
        if (done()) return true;
        if (level.stopped()) return false;
        const double remaining = deadline - Clock::monotonic();
        if (remaining <= Clock::kTolerance) return false;
        // Under a manual clock the real-time slice stays fixed, and the deadline is reached only
        // when Clock::advance moves monotonic time past it.
        const double slice = Clock::isManual() ? kConditionPollSeconds : std::min(remaining, kConditionPollSeconds);
        impl_->context.run_one_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(slice)));
    }
}

void RunLoop::runFor(double seconds) {
    // Returns only once the timeout has passed or the loop has been stopped.
    runUntil([] { return false; }, seconds);
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->levels.empty()) {
            impl_->pendingStop = true;
        } else {
            // Only the innermost active run is stopped; outer runs continue when it returns.
            impl_->levels.back()->stopped = true;
        }
    }
    asio::post(impl_->context, [] {});  // wakes a run that waits
}

bool RunLoop::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    // Counts nested run calls of every kind, runUntil and runPending included.
    return !impl_->levels.empty();
}

}  // namespace platform
