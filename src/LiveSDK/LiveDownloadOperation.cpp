/*
 * The download handle adds the received bytes to LiveOperation, taking them from its core when
 * that core is a download core.
 */
#include "LiveDownloadOperation.h"

#include "LiveSDK/LiveSDK/Internal/LiveDownloadOperationCore.h"

using namespace platform;

std::shared_ptr<LiveDownloadOperation> LiveDownloadOperation::create(std::shared_ptr<LiveOperationCore> core) {
    std::shared_ptr<LiveDownloadOperation> operation(new LiveDownloadOperation(std::move(core)));
    operation->core_->setPublicOperation(operation);
    return operation;
}

const Data& LiveDownloadOperation::data() const {
    // Static, so the returned reference stays valid when the core holds no download.
    static const Data empty;
    auto* download = dynamic_cast<LiveDownloadOperationCore*>(core_.get());
    return download ? download->data() : empty;
}
