/*
 * Runs operations from a pending list, at most maxConcurrent_ at once: on the main run loop for
 * the main queue and on the global dispatch queue otherwise. addOperation links the operation to
 * the queue and calls schedule(). schedule() reserves a slot, gives it to the first claimable
 * operation in pending order and launches it. Operations report back through operationFinished(),
 * which frees the slot, wakes waitUntilAllOperationsAreFinished() once both lists are empty, and
 * schedules again.
 */
#include "OperationQueue.h"

#include <algorithm>

#include "DispatchQueue.h"
#include "Error.h"
#include "RunLoop.h"

namespace platform {

// The constructor is public so std::make_shared can call it, but only code able to build a Private
// can.
struct OperationQueue::Private {};

OperationQueue::OperationQueue(const Private&, std::string name, bool onMainRunLoop, int maxConcurrent)
    : name_(std::move(name)), onMainRunLoop_(onMainRunLoop), maxConcurrent_(maxConcurrent) {}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    return std::make_shared<OperationQueue>(Private{}, std::move(name), false, kDefaultMaxConcurrentOperationCount);
}

OperationQueue& OperationQueue::main() {
    // Never deleted. The main queue runs one operation at a time, on the main run loop.
    static auto* q = new std::shared_ptr<OperationQueue>(
        std::make_shared<OperationQueue>(Private{}, "main", true, 1));
    return **q;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    {
        std::lock_guard lock(operation->mutex_);
        // An operation may join only one queue, and only before it is taken or started; the test
        // and the link happen under its own lock.
        if (operation->queue_ || operation->claimed_ || operation->state_ != Operation::State::Pending) {
            throw Exception("OperationQueueException",
                            "the operation is already in a queue, executing or finished");
        }
        // From here on the operation keeps the queue alive until it finishes.
        operation->queue_ = shared_from_this();
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(operation);
    }
    schedule();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block) {
    auto operation = BlockOperation::create(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                                   bool waitUntilFinished) {
    for (auto& op : operations) addOperation(op);
    if (waitUntilFinished) {
        // Waits for each operation to settle, in the given order.
        for (auto& op : operations) op->waitUntilFinished();
    }
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Operation>> all = running_;
    all.insert(all.end(), pending_.begin(), pending_.end());
    return all;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return running_.size() + pending_.size();
}

void OperationQueue::cancelAllOperations() {
    // cancel() runs on a snapshot without the queue's lock, since it calls back into schedule().
    for (auto& op : operations()) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return pending_.empty() && running_.empty(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(mutex_);
        maxConcurrent_ = count;
    }
    schedule();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
    }
    // Suspending only stops new starts; running operations go on.
    if (!suspended) schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

// Starts ready operations while there are free slots. Readiness is asked
// without the queue's lock held (isReady() may be a subclass's own code).
void OperationQueue::schedule() {
    for (;;) {
        std::vector<std::shared_ptr<Operation>> candidates;
        {
            std::lock_guard lock(mutex_);
            if (suspended_ || pending_.empty()) return;
            // A negative count means no limit.
            const int limit = maxConcurrent_ < 0 ? INT_MAX : maxConcurrent_;
            // For example, with a limit of 2 and two slots in use, this returns;
            // operationFinished() later frees one and schedules again.
            if (slotsInUse_ >= limit) return;
            ++slotsInUse_;  // reserved before taking, so no other thread overfills the queue
            candidates = pending_;
        }
        std::shared_ptr<Operation> chosen;
        for (auto& op : candidates) {
            if (op->claim()) {
                chosen = op;
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            auto it = chosen ? std::find(pending_.begin(), pending_.end(), chosen) : pending_.end();
            // The chosen operation may have been finished directly and removed by
            // operationFinished() meanwhile. Its reserved slot is then released and the loop tries
            // again. With nothing claimable, the slot is released and scheduling stops.
            if (it == pending_.end()) {
                --slotsInUse_;
                if (!chosen) return;
                continue;  // it finished meanwhile without starting
            }
            pending_.erase(it);
            running_.push_back(chosen);
        }
        // Launched outside the lock, because start() may finish at once and reenter
        // operationFinished().
        launch(chosen);
    }
}

void OperationQueue::launch(const std::shared_ptr<Operation>& operation) {
    if (onMainRunLoop_) {
        RunLoop::main().post([operation] { operation->start(); });
    } else {
        DispatchQueue::global().async([operation] { operation->start(); });
    }
}

void OperationQueue::operationFinished(Operation& operation) {
    {
        std::lock_guard lock(mutex_);
        auto same = [&](const std::shared_ptr<Operation>& op) { return op.get() == &operation; };
        if (auto it = std::find_if(running_.begin(), running_.end(), same); it != running_.end()) {
            running_.erase(it);
            // Only running operations hold a slot; a pending one that finished without starting
            // frees none.
            --slotsInUse_;
        } else if (auto p = std::find_if(pending_.begin(), pending_.end(), same); p != pending_.end()) {
            pending_.erase(p);
        }
        if (pending_.empty() && running_.empty()) emptied_.notify_all();
    }
    // The freed slot may let another pending operation start.
    schedule();
}

}  // namespace platform
