/*
 * Creates stack frames and formats a frame as a short one-line text for logs.
 */
#include "CLSStackFrame.h"

#include <fmt/format.h>

std::shared_ptr<CLSStackFrame> CLSStackFrame::stackFrame() { return std::make_shared<CLSStackFrame>(); }

std::shared_ptr<CLSStackFrame> CLSStackFrame::stackFrameWithAddress(std::uint64_t address) {
    auto frame = stackFrame();
    frame->setAddress(address);
    return frame;
}

std::string CLSStackFrame::description() const {
    // A frame with no symbol prints "(null)" in its place.
    const std::string symbol = symbol_.value_or("(null)");
    if (fileName_) return fmt::format("{{[0x{:x}] {} - {}:{}}}", address_, *fileName_, symbol, lineNumber_);
    return fmt::format("{{[0x{:x} + {}] {}}}", address_, lineNumber_, symbol);
}
