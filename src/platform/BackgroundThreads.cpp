/*
 * Keeps every started thread in a list under one mutex, and each thread sets its shared done flag
 * once its work and captures are gone. start() takes ended threads out and joins them outside the
 * lock; stopAll() repeatedly empties the list, asks each thread to stop, then joins them all,
 * until no new thread arrived meanwhile.
 */
#include "BackgroundThreads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct BackgroundThread {
    std::thread thread;
    std::function<void()> stop;
    // Shared with the thread's lambda, so the flag outlives whichever of the two ends first.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct ThreadRegistry {
    std::mutex mutex;
    std::list<BackgroundThread> threads;
};

ThreadRegistry& threadRegistry() {
    // Never destroyed: its order among the statics' destructors must not
    // matter, and stopAll() leaves it empty before main returns.
    static ThreadRegistry* r = new ThreadRegistry;
    return *r;
}

}  // namespace

void BackgroundThreads::start(std::function<void()> work, std::function<void()> stop) {
    auto& r = threadRegistry();
    std::list<BackgroundThread> ended;
    {
        std::lock_guard lock(r.mutex);
        for (auto it = r.threads.begin(); it != r.threads.end();) {
            auto next = std::next(it);
            // Only threads that set done are taken out; joining them cannot wait long, as their
            // work has returned.
            if (it->done->load()) ended.splice(ended.end(), r.threads, it);
            it = next;
        }
        BackgroundThread& t = r.threads.emplace_back();
        t.stop = std::move(stop);
        t.thread = std::thread([work = std::move(work), done = t.done]() mutable {
            work();
            // What the work held goes before the thread counts as ended.
            work = nullptr;
            done->store(true);
        });
    }
    // Joined after the lock is released, so other calls are not held up.
    for (auto& t : ended) t.thread.join();
}

void BackgroundThreads::stopAll() {
    auto& r = threadRegistry();
    for (;;) {
        std::list<BackgroundThread> all;
        {
            std::lock_guard lock(r.mutex);
            if (r.threads.empty()) return;
            // Threads started during this round's joins land in the emptied list and are handled
            // by the next round.
            all.swap(r.threads);
        }
        for (auto& t : all) {
            // Every stop is asked for before any join, so the threads wind down together.
            if (t.stop) t.stop();
        }
        for (auto& t : all) t.thread.join();
    }
}

std::size_t BackgroundThreads::count() {
    auto& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    return r.threads.size();
}

}  // namespace platform
