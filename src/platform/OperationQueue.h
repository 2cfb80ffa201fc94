#pragma once

// A queue that runs operations (Operation.h) on background threads, or on
// the main run loop for main().
//
// The queue starts the first operation, in the order they were added, that
// is ready, not simply the oldest: an operation that waits for a dependency
// does not hold up the ones behind it (an operation at the head that waits
// for a token refresh added later would otherwise never let it run). At
// most maxConcurrentOperationCount operations execute at once; an
// asynchronous operation counts until it calls finish(). The queue lives
// while it holds operations.

#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BlockOperation.h"
#include "Operation.h"

namespace platform {

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    // No limit of the queue's own (the thread pool's still applies).
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> create(std::string name = {});
    // Runs its operations one at a time on the main run loop.
    static OperationQueue& main();

    // Adds an operation. Throws platform::Exception
    // ("OperationQueueException") when it is already in a queue, has
    // started or has finished.
    void addOperation(const std::shared_ptr<Operation>& operation);
    std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished);

    // The operations not finished yet, in the order they were added
    // (executing ones first).
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until the queue holds no operation. Not on the main thread for
    // main().
    void waitUntilAllOperationsAreFinished();

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    // A suspended queue starts nothing new.
    void setSuspended(bool suspended);
    bool isSuspended() const;
    const std::string& name() const { return name_; }

    struct Private;
    OperationQueue(const Private&, std::string name, bool onMainRunLoop, int maxConcurrent);

private:
    friend class Operation;
    void schedule();
    void operationFinished(Operation& operation);
    void launch(const std::shared_ptr<Operation>& operation);

    const std::string name_;
    const bool onMainRunLoop_;
    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::vector<std::shared_ptr<Operation>> pending_;
    std::vector<std::shared_ptr<Operation>> running_;
    int slotsInUse_ = 0;  // running operations and starts under way
    int maxConcurrent_;
    bool suspended_ = false;
};

}  // namespace platform
