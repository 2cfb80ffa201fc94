/*
 * Routes each operation to one of three queues by its kind: downloads and uploads each run up to
 * 10 at once, and everything else, token requests included, runs one at a time on the global
 * queue.
 */
#include "BoxParallelAPIQueueManager.h"

#include "BoxAPIDataOperation.h"
#include "BoxAPIMultipartToJSONOperation.h"

using namespace platform;

BoxParallelAPIQueueManager::BoxParallelAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session)
    : BoxAPIQueueManager(std::move(session)),
      queues_{OperationQueue::create("BoxSerialAPIQueueManager global queue"),
              OperationQueue::create("BoxSerialAPIQueueManager download queue"),
              OperationQueue::create("BoxSerialAPIQueueManager upload queue")} {
    globalQueue()->setMaxConcurrentOperationCount(1);
    downloadsQueue()->setMaxConcurrentOperationCount(10);
    uploadsQueue()->setMaxConcurrentOperationCount(10);
}

bool BoxParallelAPIQueueManager::enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation) {
    // This is the same recursive lock the session holds while it decides on and enqueues a
    // refresh, so the base registration and the queue choice cannot interleave with that refresh.
    std::lock_guard lock(sessionLock());
    BoxAPIQueueManager::enqueueOperation(operation);
    OperationQueue* target = globalQueue().get();
    if (std::dynamic_pointer_cast<BoxAPIDataOperation>(operation)) {
        target = downloadsQueue().get();
    } else if (std::dynamic_pointer_cast<BoxAPIMultipartToJSONOperation>(operation)) {
        target = uploadsQueue().get();
    }
    addWithDependencies(operation, queues_, *target);
    return true;
}
