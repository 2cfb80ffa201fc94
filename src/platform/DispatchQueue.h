#pragma once

// Dispatch queues: blocks of work run in the background or on the main
// thread.
//
// - main(): runs its work on the main run loop, one at a time, in order.
// - global(): a concurrent pool of threads; work starts in order but runs
//   side by side. The pool grows when all its threads are busy (a blocked
//   block does not starve the others) and shrinks when idle.
// - createSerial(label): work runs one block at a time, in the order it was
//   queued, on the pool's threads (a sync() that finds the queue idle runs
//   on the caller's thread).
//
// after() waits on the Clock (manual time in tests fires it). An exception
// that leaves a block run by a background queue is logged and ends the
// process, as an uncaught exception does.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    static DispatchQueue& main();
    static DispatchQueue& global();
    static std::shared_ptr<DispatchQueue> createSerial(std::string label);

    // Label of the queue whose block is running on the calling thread ("main"
    // on the main thread outside of any other queue), empty when none.
    static std::string currentLabel();

    const std::string& label() const { return label_; }
    bool isSerial() const { return kind_ != Kind::Global; }
    // True when the calling thread is running this queue's work (for the
    // main queue: is the main thread).
    bool isCurrent() const;

    // Queues `work`; returns at once. Any thread.
    void async(std::function<void()> work);
    // Runs `work` on this queue and waits for it; an exception from it is
    // rethrown here. Called from this queue's own work (or, for the main
    // queue, on the main thread) it runs `work` at once instead of waiting
    // for itself for ever. On the global queue it runs on the calling thread.
    // On a serial queue with nothing running or waiting it also runs on the
    // calling thread, as the queue's work (isCurrent() and currentLabel()
    // answer this queue inside it): the queue stays taken until it ends, so
    // work queued meanwhile runs after it. Otherwise it is queued behind
    // the earlier work and the caller waits.
    void sync(std::function<void()> work);
    // Queues `work` after `delay` seconds on the Clock.
    void after(double delay, std::function<void()> work);

    // Use main(), global() or createSerial() rather than these.
    enum class Kind { Main, Global, Serial };
    struct SerialState;
    DispatchQueue(Kind kind, std::string label);
    ~DispatchQueue();

private:
    void drain();
    // Serial queues: takes the queue when nothing runs or waits on it, and
    // gives it back (handing work queued meanwhile to a pool thread).
    bool claimIfIdle();
    void releaseClaim();

    const Kind kind_;
    const std::string label_;
    std::unique_ptr<SerialState> serial_;
};

// Once-only initialisation: runs `init` the first time, on the calling
// thread; concurrent callers wait until it has finished. If `init` throws,
// a later call tries again.
using OnceFlag = std::once_flag;
template <typename F>
void dispatchOnce(OnceFlag& flag, F&& init) {
    std::call_once(flag, std::forward<F>(init));
}

}  // namespace platform
