#pragma once

// One thread of a converted crash report: its name, the label of the queue
// it ran, its frames and its importance (bit value 4: the crashed thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLSStackFrame.h"
#include "platform/Value.h"

class CLSThread {
public:
    static constexpr std::uint32_t kCrashedImportance = 4;

    const std::optional<std::string>& pthreadName() const { return pthreadName_; }
    void setPthreadName(std::optional<std::string> name) { pthreadName_ = std::move(name); }
    const std::optional<std::string>& dispatchQueueName() const { return dispatchQueueName_; }
    void setDispatchQueueName(std::optional<std::string> name) { dispatchQueueName_ = std::move(name); }
    std::vector<std::shared_ptr<CLSStackFrame>>& frames() { return frames_; }
    const std::vector<std::shared_ptr<CLSStackFrame>>& frames() const { return frames_; }
    const platform::Value& registers() const { return registers_; }
    void setRegisters(platform::Value registers) { registers_ = std::move(registers); }
    std::uint32_t importance() const { return importance_; }
    void setImportance(std::uint32_t importance) { importance_ = importance; }

    bool crashed() const { return (importance_ & kCrashedImportance) != 0; }
    // YES sets the crashed bit; NO leaves the importance as it is.
    void setCrashed(bool crashed) {
        if (crashed) importance_ |= kCrashedImportance;
    }

private:
    std::optional<std::string> pthreadName_;
    std::optional<std::string> dispatchQueueName_;
    std::vector<std::shared_ptr<CLSStackFrame>> frames_;
    platform::Value registers_ = platform::Value::dictionary();
    std::uint32_t importance_ = 0;
};
