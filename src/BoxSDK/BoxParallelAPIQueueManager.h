#pragma once

// The queue manager the SDK uses: downloads (BoxAPIDataOperation) on a
// queue of up to 10 at once, uploads (BoxAPIMultipartToJSONOperation) on
// another of up to 10, and everything else (JSON requests, token requests)
// one at a time on the global queue. The queues are named
// "BoxSerialAPIQueueManager global queue", "... download queue" and
// "... upload queue".

#include "BoxAPIQueueManager.h"

class BoxParallelAPIQueueManager : public BoxAPIQueueManager {
public:
    explicit BoxParallelAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session = nullptr);

    const std::shared_ptr<platform::OperationQueue>& globalQueue() const { return queues_[0]; }
    const std::shared_ptr<platform::OperationQueue>& downloadsQueue() const { return queues_[1]; }
    const std::shared_ptr<platform::OperationQueue>& uploadsQueue() const { return queues_[2]; }
    // Kept for callers that read it; nothing sets it.
    bool currentAccessTokenHasExpired() const { return false; }

    bool enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation) override;

private:
    std::shared_ptr<platform::OperationQueue> queues_[3];
};
