/*
 * Wraps either a plain block or an asynchronous block in an Operation; which one is fixed at
 * construction by whether an asynchronous block was given, and main() runs it.
 */
#include "BlockOperation.h"

namespace platform {

BlockOperation::BlockOperation(std::function<void()> block, std::function<void(std::shared_ptr<Operation>)> asyncBlock)
    : block_(std::move(block)), asyncBlock_(std::move(asyncBlock)), asynchronous_(asyncBlock_ != nullptr) {}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block), nullptr);
}

std::shared_ptr<BlockOperation> BlockOperation::createAsynchronous(
    std::function<void(std::shared_ptr<Operation>)> block) {
    return std::make_shared<BlockOperation>(nullptr, std::move(block));
}

void BlockOperation::main() {
    if (asynchronous_) {
        // The block gets the operation itself so it can call finish() later.
        asyncBlock_(shared_from_this());
    } else if (block_) {
        block_();
    }
}

}  // namespace platform
