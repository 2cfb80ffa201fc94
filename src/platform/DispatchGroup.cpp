/*
 * Counts work in flight in a State that every copy of a group shares, under its one mutex. enter()
 * raises the count, and the leave() that brings it to zero wakes wait() and hands each block
 * stored by notify() to its queue. async() pairs an enter() with a leave() that runs when the
 * block ends, even when it throws.
 */
#include "DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "DispatchQueue.h"
#include "Error.h"

namespace platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    decltype(state_->notifications) due;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) throw Exception("DispatchGroupException", "leave() without a matching enter()");
        if (--state_->count > 0) return;
        // Blocks are taken under the lock but queued after it is released, so no queue's async()
        // runs while the group's mutex is held.
        due.swap(state_->notifications);
        state_->empty.notify_all();
    }
    for (auto& [queue, work] : due) queue->async(std::move(work));
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> work) {
    enter();
    // The captured copy shares State, so the count stays reachable until the block's leave() runs.
    queue.async([group = *this, work = std::move(work)]() mutable {
        struct Leave {
            DispatchGroup& g;
            ~Leave() { g.leave(); }
        } leave{group};
        work();
    });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            // shared_from_this() keeps the queue alive until the group empties, so the queue must
            // be owned by a shared_ptr.
            state_->notifications.emplace_back(queue.shared_from_this(), std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

bool DispatchGroup::wait(double timeout) {
    std::unique_lock lock(state_->mutex);
    return Clock::waitFor(lock, state_->empty, timeout, [this] { return state_->count == 0; });
}

}  // namespace platform
