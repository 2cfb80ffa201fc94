#pragma once

// The handle of a download: the downloaded bytes once it has succeeded.

#include "LiveOperation.h"

class LiveDownloadOperation : public LiveOperation {
public:
    static std::shared_ptr<LiveDownloadOperation> create(std::shared_ptr<LiveOperationCore> core);
    const platform::Data& data() const;

private:
    using LiveOperation::LiveOperation;
};
