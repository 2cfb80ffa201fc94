#pragma once

// An operation made of a block.

#include <functional>
#include <memory>

#include "Operation.h"

namespace platform {

class BlockOperation : public Operation {
public:
    // The operation runs `block` and is finished when it returns.
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    // An asynchronous operation: `block` gets the operation and must call
    // finish() on it, at once or later from any thread (it is called also
    // when the operation was cancelled before it started; look at
    // isCancelled()).
    static std::shared_ptr<BlockOperation> createAsynchronous(std::function<void(std::shared_ptr<Operation>)> block);

    bool isAsynchronous() const override { return asynchronous_; }

    BlockOperation(std::function<void()> block, std::function<void(std::shared_ptr<Operation>)> asyncBlock);

protected:
    void main() override;

private:
    std::function<void()> block_;
    std::function<void(std::shared_ptr<Operation>)> asyncBlock_;
    const bool asynchronous_;
};

}  // namespace platform
