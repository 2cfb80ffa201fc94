/*
 * Puts every operation on one queue of width one, so requests, token grants included, run strictly
 * in turn.
 */
#include "BoxSerialAPIQueueManager.h"

#include "BoxAPIOperation.h"

using namespace platform;

BoxSerialAPIQueueManager::BoxSerialAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session)
    : BoxAPIQueueManager(std::move(session)),
      globalQueue_(OperationQueue::create("BoxSerialAPIQueueManager global queue")) {
    globalQueue_->setMaxConcurrentOperationCount(1);
}

bool BoxSerialAPIQueueManager::enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation) {
    std::lock_guard lock(sessionLock());
    BoxAPIQueueManager::enqueueOperation(operation);
    // The single queue serves both as the set handed over for dependencies and as the target.
    addWithDependencies(operation, std::span(&globalQueue_, 1), *globalQueue_);
    return true;
}
