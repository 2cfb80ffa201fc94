#include "BackgroundActivity.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "RunLoop.h"

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t alive = 0;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may outlive main()
    return *r;
}

// Runs what is ready on the main run loop; ready work may post more.
void runReadyWork() {
    for (int i = 0; i < 20; ++i) RunLoop::main().runFor(0);
}

}  // namespace

BackgroundActivity::BackgroundActivity(std::string name) : name_(std::move(name)) {
    std::lock_guard lock(registry().mutex);
    ++registry().alive;
}

BackgroundActivity::~BackgroundActivity() {
    {
        std::lock_guard lock(registry().mutex);
        --registry().alive;
    }
    registry().changed.notify_all();
}

std::size_t BackgroundActivity::count() {
    std::lock_guard lock(registry().mutex);
    return registry().alive;
}

bool BackgroundActivity::runMainRunLoopUntilIdle(double timeoutSeconds, const std::function<bool()>& giveUp) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        runReadyWork();
        std::unique_lock lock(registry().mutex);
        if (registry().alive == 0) {
            lock.unlock();
            // What the last report posted in turn (a page load).
            runReadyWork();
            return true;
        }
        if (Clock::now() >= deadline) return false;
        if (giveUp) {
            lock.unlock();
            if (giveUp()) return false;
            lock.lock();
        }
        // Posted work wakes nobody here: look at the run loop again soon.
        registry().changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

}  // namespace platform
