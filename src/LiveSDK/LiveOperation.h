#pragma once

// The application's handle of one operation: what was asked (path, method,
// user state), what came back (the reply text and the parsed reply once it
// succeeded), its delegate, and cancel. The library keeps the handle alive
// until the delegate has been told; after that it lives as long as the
// application keeps it.

#include <memory>
#include <optional>
#include <string>

#include "LiveOperationDelegate.h"
#include "platform/Value.h"

class LiveOperationCore;

class LiveOperation : public std::enable_shared_from_this<LiveOperation> {
public:
    // initWithOpCore: ties the handle and the core together.
    static std::shared_ptr<LiveOperation> create(std::shared_ptr<LiveOperationCore> core);
    virtual ~LiveOperation();

    const std::string& path() const;
    const std::string& method() const;
    const std::optional<std::string>& rawResult() const;
    const std::optional<platform::Value>& result() const;
    const platform::Value& userState() const;
    std::shared_ptr<LiveOperationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<LiveOperationDelegate> delegate);
    // Ends the operation with code 4 "request_canceled" (once; nothing
    // after success or failure).
    void cancel();

    const std::shared_ptr<LiveOperationCore>& liveOpCore() const { return core_; }

protected:
    explicit LiveOperation(std::shared_ptr<LiveOperationCore> core) : core_(std::move(core)) {}
    std::shared_ptr<LiveOperationCore> core_;
};
