/*
 * Each accessor of the handle forwards to the core, which keeps all of the operation's state; the
 * handle stores nothing but the core.
 */
#include "LiveOperation.h"

#include "LiveSDK/LiveSDK/Internal/LiveOperationCore.h"

using namespace platform;

std::shared_ptr<LiveOperation> LiveOperation::create(std::shared_ptr<LiveOperationCore> core) {
    // The constructor is protected, so make_shared cannot call it; the core is given its handle
    // only once the handle is owned by a shared_ptr.
    std::shared_ptr<LiveOperation> operation(new LiveOperation(std::move(core)));
    operation->core_->setPublicOperation(operation);
    return operation;
}

LiveOperation::~LiveOperation() = default;

const std::string& LiveOperation::path() const { return core_->path(); }
const std::string& LiveOperation::method() const { return core_->method(); }
const std::optional<std::string>& LiveOperation::rawResult() const { return core_->rawResult(); }
const std::optional<Value>& LiveOperation::result() const { return core_->result(); }
const Value& LiveOperation::userState() const { return core_->userState(); }
// The delegate is held weakly, so this returns null once the application has released it.
std::shared_ptr<LiveOperationDelegate> LiveOperation::delegate() const { return core_->delegate().lock(); }
void LiveOperation::setDelegate(std::weak_ptr<LiveOperationDelegate> delegate) { core_->setDelegate(std::move(delegate)); }
void LiveOperation::cancel() { core_->cancel(); }
