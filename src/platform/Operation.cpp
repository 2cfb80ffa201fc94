/*
 * Implements the operation life cycle under a per-object mutex: pending, then executing via
 * start(), then finished via finish(). Readiness follows the dependencies, and changes reach the
 * owning queue through readinessChanged(), which asks it to schedule again. claim() and
 * addDependency() coordinate through claimed_ and dependencyGeneration_, so the queue never takes
 * an operation while a dependency is being added. finish() moves its completion block, dependents
 * and queue out under the lock, does the rest outside it, and ends by setting settled_ for
 * waitUntilFinished().
 */
#include "Operation.h"

#include <algorithm>

#include "OperationQueue.h"

namespace platform {

Operation::Operation() = default;
Operation::~Operation() = default;

bool Operation::isReady() const {
    // Dependencies are copied under this lock and queried without it, so two operations' locks are
    // never held at once.
    std::vector<std::shared_ptr<Operation>> dependencies;
    {
        std::lock_guard lock(mutex_);
        // A cancelled operation is ready whatever its dependencies, so its queue can start and
        // release it.
        if (cancelled_) return true;
        dependencies = dependencies_;
    }
    return std::all_of(dependencies.begin(), dependencies.end(),
                       [](const std::shared_ptr<Operation>& d) { return d->isFinished(); });
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Finished;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Operation::start() {
    const bool asynchronous = isAsynchronous();
    bool skip;
    {
        std::lock_guard lock(mutex_);
        // Only the first start counts. Setting claimed_ makes addDependency fail from now on.
        if (state_ != State::Pending) return;
        state_ = State::Executing;
        claimed_ = true;
        // Only a synchronous operation skips main() when cancelled.
        skip = cancelled_ && !asynchronous;
    }
    if (skip) {
        finish();
        return;
    }
    // A synchronous operation is finished when main() returns, also by an
    // exception (which goes on to the caller).
    struct FinishAfterMain {
        Operation& op;
        bool synchronous;
        ~FinishAfterMain() {
            if (synchronous) op.finish();
        }
    } finishAfterMain{*this, !asynchronous};
    main();
}

void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    readinessChanged();
}

void Operation::finish() {
    // The queue may hold the last reference.
    std::shared_ptr<Operation> keepAlive = weak_from_this().lock();
    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        // A second finish returns here, so the completion block runs at most once.
        if (state_ == State::Finished) return;
        state_ = State::Finished;
        claimed_ = true;
        completion = std::move(completion_);
        dependents = std::move(dependents_);
        queue = std::move(queue_);
    }
    // What follows the completion block happens also when it throws.
    struct Settle {
        Operation& op;
        std::vector<std::weak_ptr<Operation>>& dependents;
        std::shared_ptr<OperationQueue>& queue;
        // Runs after the completion block, even when it throws. Dependents re-check readiness, the
        // queue frees the slot, and then waiters wake.
        ~Settle() {
            for (auto& weak : dependents) {
                if (auto d = weak.lock()) d->readinessChanged();
            }
            if (queue) queue->operationFinished(op);
            {
                std::lock_guard lock(op.mutex_);
                op.settled_ = true;
            }
            op.settledCondition_.notify_all();
        }
    } settle{*this, dependents, queue};
    if (completion) completion();
}

bool Operation::addDependency(const std::shared_ptr<Operation>& other) {
    if (!other || other.get() == this) return false;
    // Registered on `other` before this lock is taken, so the two locks are not held together.
    other->addDependent(shared_from_this());
    std::lock_guard lock(mutex_);
    if (claimed_ || state_ != State::Pending) return false;
    if (std::find(dependencies_.begin(), dependencies_.end(), other) == dependencies_.end()) {
        dependencies_.push_back(other);
        // The new generation makes a claim() in progress look again. A duplicate adds nothing but
        // still answers true.
        ++dependencyGeneration_;
    }
    return true;
}

void Operation::addDependent(const std::shared_ptr<Operation>& dependent) {
    std::lock_guard lock(mutex_);
    // A finished operation will never notify again, so the dependent is not recorded; its
    // isReady() still sees this one as finished.
    if (state_ == State::Finished) return;
    dependents_.push_back(dependent);
}

void Operation::removeDependency(const std::shared_ptr<Operation>& other) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(dependencies_.begin(), dependencies_.end(), other);
        if (it == dependencies_.end()) return;
        dependencies_.erase(it);
        ++dependencyGeneration_;
    }
    readinessChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // Waits for settled_ rather than the Finished state, so it returns only after the completion
    // block ran and the queue was told.
    settledCondition_.wait(lock, [this] { return settled_; });
}

void Operation::readinessChanged() {
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    if (queue) queue->schedule();
}

bool Operation::claim() {
    for (;;) {
        unsigned generation;
        {
            std::lock_guard lock(mutex_);
            if (claimed_ || state_ != State::Pending) return false;
            generation = dependencyGeneration_;
        }
        // Called unlocked because a subclass may override isReady().
        if (!isReady()) return false;
        std::lock_guard lock(mutex_);
        if (claimed_ || state_ != State::Pending) return false;
        // For example, generation 3 is read and isReady() answers true, then addDependency()
        // raises it to 4. The loop runs again, and isReady() now sees the new pending dependency.
        if (generation != dependencyGeneration_) continue;  // a dependency came meanwhile: look again
        claimed_ = true;
        return true;
    }
}

}  // namespace platform
