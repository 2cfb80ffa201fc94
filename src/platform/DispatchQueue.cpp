#include "DispatchQueue.h"
#include "DispatchTimerLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <thread>

#include "Log.h"
#include "RunLoop.h"
#include "ThreadCrashState.h"

namespace platform {

namespace {

// The queue whose work runs on this thread.
thread_local const DispatchQueue* tlsQueue = nullptr;

// Marks the calling thread as running q's work, and publishes q's label for
// a crash report taken meanwhile.
class QueueScope {
public:
    explicit QueueScope(const DispatchQueue* q) : previous_(tlsQueue), label_(q ? q->label().c_str() : nullptr) {
        tlsQueue = q;
    }
    ~QueueScope() { tlsQueue = previous_; }

private:
    const DispatchQueue* previous_;
    QueueLabelScope label_;
};

// Runs a block of a background queue; an escaping exception is logged
// before it ends the process.
void runBlock(const DispatchQueue& queue, const std::function<void()>& work) {
    QueueScope scope(&queue);
    try {
        work();
    } catch (const std::exception& e) {
        log("Uncaught exception in a block of queue \"{}\": {}", queue.label(), e.what());
        throw;
    } catch (...) {
        log("Uncaught exception in a block of queue \"{}\"", queue.label());
        throw;
    }
}

// The threads behind the global queue and the serial queues. A job never
// waits for a thread while every thread is busy (up to a generous cap), so
// blocks that block do not starve the rest.
class ThreadPool {
public:
    void submit(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    static constexpr std::size_t kMaxThreads = 128;
    static constexpr auto kIdleLife = std::chrono::seconds(10);

    void work() {
        pthread_setname_np(pthread_self(), "dispatch pool");
        ensureThreadSignalStack();
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            bool hasJob = wake_.wait_for(lock, kIdleLife, [this] { return !jobs_.empty(); });
            --idle_;
            if (!hasJob) {
                --threads_;
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

ThreadPool& pool() {
    static ThreadPool* p = new ThreadPool;  // never destroyed: its threads outlive main()
    return *p;
}

}  // namespace

// The run loop on which after() of the background queues and the timer
// sources wait.
RunLoop& dispatchTimerLoop() {
    static std::shared_ptr<RunLoop>* loop = new std::shared_ptr<RunLoop>(RunLoop::spawn("dispatch timers"));
    return **loop;
}

struct DispatchQueue::SerialState {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool draining = false;
};

DispatchQueue::DispatchQueue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {
    if (kind_ == Kind::Serial) serial_ = std::make_unique<SerialState>();
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue& DispatchQueue::main() {
    static auto* q = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Main, "main"));
    return **q;
}

DispatchQueue& DispatchQueue::global() {
    static auto* q = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Global, "global"));
    return **q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
    return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

std::string DispatchQueue::currentLabel() {
    if (tlsQueue) return tlsQueue->label();
    if (RunLoop::isMainThread()) return main().label();
    return {};
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::Main) return RunLoop::isMainThread();
    return tlsQueue == this;
}

void DispatchQueue::async(std::function<void()> work) {
    switch (kind_) {
        case Kind::Main:
            RunLoop::main().post([this, work = std::move(work)] {
                QueueScope scope(this);
                work();
            });
            return;
        case Kind::Global:
            pool().submit([this, work = std::move(work)] { runBlock(*this, work); });
            return;
        case Kind::Serial: {
            std::lock_guard lock(serial_->mutex);
            serial_->work.push_back(std::move(work));
            if (serial_->draining) return;
            serial_->draining = true;
        }
            // The queue stays alive while it has work.
            pool().submit([self = shared_from_this()] { self->drain(); });
            return;
    }
}

void DispatchQueue::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(serial_->mutex);
            if (serial_->work.empty()) {
                serial_->draining = false;
                return;
            }
            work = std::move(serial_->work.front());
            serial_->work.pop_front();
        }
        runBlock(*this, work);
    }
}

bool DispatchQueue::claimIfIdle() {
    std::lock_guard lock(serial_->mutex);
    // Work waiting implies a drain under way: idle means nothing runs and
    // nothing waits.
    if (serial_->draining) return false;
    serial_->draining = true;
    return true;
}

void DispatchQueue::releaseClaim() {
    {
        std::lock_guard lock(serial_->mutex);
        if (serial_->work.empty()) {
            serial_->draining = false;
            return;
        }
    }
    // Work queued meanwhile found the queue busy and waits for a drain.
    pool().submit([self = shared_from_this()] { self->drain(); });
}

void DispatchQueue::sync(std::function<void()> work) {
    if (kind_ == Kind::Global || isCurrent()) {
        QueueScope scope(kind_ == Kind::Main ? tlsQueue : this);
        work();
        return;
    }
    if (kind_ == Kind::Serial && claimIfIdle()) {
        // The queue is ours until the block ends: it runs here, on the
        // calling thread, without a hand-over to a pool thread and back.
        // Work queued meanwhile waits, and runs after it in its order.
        auto self = shared_from_this();  // the block may drop the caller's last reference
        // As on the pool's threads, a crash inside the queue's work (a stack
        // overflow among them) finds a signal stack to be handled on.
        ensureThreadSignalStack();
        struct Release {
            DispatchQueue& queue;
            ~Release() { queue.releaseClaim(); }
        } release{*this};
        QueueScope scope(this);
        work();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

void DispatchQueue::after(double delay, std::function<void()> work) {
    if (kind_ == Kind::Main) {
        RunLoop::main().performAfter(delay, nullptr, {}, [this, work = std::move(work)]() mutable {
            QueueScope scope(this);
            work();
        });
        return;
    }
    dispatchTimerLoop().performAfter(delay, nullptr, {}, [self = shared_from_this(), work = std::move(work)]() mutable {
        self->async(std::move(work));
    });
}

}  // namespace platform
