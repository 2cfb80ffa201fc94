#pragma once

// Operations: units of work that an OperationQueue runs once they are
// ready, with dependencies, cancellation and a completion block.
//
// An operation is pending, then executing, then finished. It is ready when
// every dependency has finished, or when it is cancelled (a cancelled
// operation still starts, so that its queue can let it go; it may also add
// conditions of its own by overriding isReady()).
//
// A synchronous operation does its work in main() and is finished when
// main() returns. An asynchronous one (isAsynchronous() answers true) starts
// its work in main() and calls finish() later, from any thread; it must look
// at isCancelled() itself, since its main() runs even when it was cancelled
// before it started. Subclasses may also replace start() altogether; it must
// then end with finish().
//
// Create operations with std::make_shared (or BlockOperation::create).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The dependencies have finished (or the operation is cancelled).
    // Subclasses that add conditions call this too, and readinessChanged()
    // when their own condition may have become true.
    virtual bool isReady() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    virtual bool isAsynchronous() const { return false; }

    // Runs the operation on the calling thread (its queue calls this on one
    // of the queue's threads). A synchronous operation that was cancelled
    // before it started finishes without running main(). Does nothing when
    // the operation has already started.
    virtual void start();
    // Marks the operation cancelled; the work itself decides what that
    // means. Subclasses that override it call Operation::cancel() first.
    virtual void cancel();
    // Marks the operation finished (only the first call counts), runs the
    // completion block on the calling thread, then lets the operations that
    // depend on it and its queue go on.
    void finish();

    // Makes this operation wait for `other`. Answers false, and changes
    // nothing, when this operation has already started (or is about to:
    // its queue has taken it); that test and the adding are one step.
    bool addDependency(const std::shared_ptr<Operation>& other);
    void removeDependency(const std::shared_ptr<Operation>& other);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs after the operation has finished, on the thread that finished it.
    void setCompletionBlock(std::function<void()> block);
    void setName(std::string name);
    std::string name() const;

    // Blocks until the operation has finished and its completion block has
    // run.
    void waitUntilFinished();

protected:
    // The work. The default does nothing.
    virtual void main() {}
    // Tells the queue that isReady() may have changed.
    void readinessChanged();

private:
    friend class OperationQueue;
    enum class State { Pending, Executing, Finished };

    // The queue takes the operation for starting when it is ready and no
    // dependency is being added meanwhile.
    bool claim();
    void addDependent(const std::shared_ptr<Operation>& dependent);

    mutable std::mutex mutex_;
    std::condition_variable settledCondition_;
    State state_ = State::Pending;
    bool claimed_ = false;
    bool cancelled_ = false;
    bool settled_ = false;  // finished, completion block run, queue told
    unsigned dependencyGeneration_ = 0;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::function<void()> completion_;
    std::string name_;
    // The queue it is in, until it finishes (the queue lives as long as it
    // has operations).
    std::shared_ptr<OperationQueue> queue_;
};

}  // namespace platform
