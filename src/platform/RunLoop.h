#pragma once

// Run loops: one per thread, created the first time the thread asks for it.
//
// A run loop runs, on its own thread and only while that thread runs it
// (run, runUntil, runFor), four kinds of work:
// - posted work: post() from any thread; runs in the order it was posted;
// - deferred calls: performAfter() a delay, tagged with a target object and
//   a name, and cancellable per target (and name) until they run;
// - timers (Timer.h): one-shot and repeating, on the Clock;
// - file-descriptor readiness (FdSource.h).
// Timers and deferred calls fire in the order of their due time, ties in the
// order they were scheduled; never before they are due. With manual time
// (Clock.h), Clock::advance() fires what became due on every run loop.
//
// Runs nest: a callback may run its own loop again (a modal wait, a
// synchronous wait for a network answer); the inner run serves all kinds of
// work and stop() ends the innermost run only.
//
// The main run loop is the run loop of the process's initial thread (the
// thread that runs main()): the application loop. Any thread may ask for it
// to post work there.
//
// Callbacks run one at a time. An exception that leaves a callback leaves
// the run call that ran it; the loop stays usable.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

#include "Clock.h"

namespace platform {

class Timer;
class FdSource;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // The run loop of the calling thread.
    static RunLoop& current();
    // The application's run loop (that of the initial thread).
    static RunLoop& main();
    // True on the process's initial thread.
    static bool isMainThread();
    // Starts a thread (named `name`, as far as the system keeps names) that
    // runs its run loop until stop() ends that run; answers its run loop.
    static std::shared_ptr<RunLoop> spawn(std::string name);
    // The same, with the thread left in `thread` for the caller to join
    // once it has stopped the loop.
    static std::shared_ptr<RunLoop> spawn(std::string name, std::thread& thread);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // True when the calling thread is this run loop's thread.
    bool isCurrent() const;

    // Queues `work` to run on this loop's thread. Any thread.
    void post(std::function<void()> work);
    // Runs `work` on this loop's thread and waits until it has run; runs it
    // at once when called on that thread. An exception from `work` is
    // rethrown here. Blocks for ever if the loop is never run.
    void postAndWait(std::function<void()> work);

    // Runs `work` after `delay` seconds (0: as soon as possible, after the
    // current callback). The call is tagged with `target` (any address that
    // identifies the object it is for; it is never dereferenced) and `name`,
    // so that it can be cancelled before it runs (a null target: not
    // cancellable). Any thread. The caller keeps alive what `work` uses, or
    // cancels it first.
    void performAfter(double delay, const void* target, std::string name, std::function<void()> work);
    // Cancels the deferred calls of `target` that have not started: all of
    // them, or only those of the given name. Answers how many were cancelled.
    std::size_t cancelPerforms(const void* target);
    std::size_t cancelPerforms(const void* target, std::string_view name);

    // Runs until stop() ends this run.
    void run();
    // Runs until `done()` is true (checked before and after each callback,
    // and at least every 10 ms of real time so that a condition set by
    // another thread is seen), stop() ends this run, or `timeout` seconds
    // passed on the Clock. Answers done(). With a timeout of 0 or less it
    // runs only the work that is ready now.
    bool runUntil(const std::function<bool()>& done, double timeout = Clock::kForever);
    // Runs for `seconds` on the Clock (0: only the work that is ready now).
    void runFor(double seconds);
    // Ends the innermost run of this loop; any thread. Called while the loop
    // is not running, it ends the next run at once.
    void stop();
    // True while some run of this loop is active (on its thread).
    bool isRunning() const;

    // The inside, for the platform's own event sources (FdSource).
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    friend class Timer;
    explicit RunLoop(pid_t thread);
    static std::shared_ptr<RunLoop> make(pid_t thread);

    void runPending();
    void add(const std::shared_ptr<Timer>& timer);
    void remove(Timer& timer);
    void requestRearm();
    void requestRearmLocked();
    void rearm();
    void fireDue();

    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
