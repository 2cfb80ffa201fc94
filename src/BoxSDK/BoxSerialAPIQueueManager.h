#pragma once

// A queue manager that runs every operation, token requests included, one
// at a time on one queue, "BoxSerialAPIQueueManager global queue".

#include "BoxAPIQueueManager.h"

class BoxSerialAPIQueueManager : public BoxAPIQueueManager {
public:
    explicit BoxSerialAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session = nullptr);

    const std::shared_ptr<platform::OperationQueue>& globalQueue() const { return globalQueue_; }

    bool enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation) override;

private:
    std::shared_ptr<platform::OperationQueue> globalQueue_;
};
