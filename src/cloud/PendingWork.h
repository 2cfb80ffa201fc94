#pragma once

// A browser's operation under way, as the console and the tests see it: a
// BackgroundActivity alive from the request until its report has run on the
// main thread. Copies share the one activity (they travel in the blocks a
// library keeps); end() ends it for all of them, and so does the last copy
// going away unreported (a dropped request).

#include <memory>
#include <string>

#include "platform/BackgroundActivity.h"

class PendingWork {
public:
    explicit PendingWork(std::string name)
        : activity_(std::make_shared<std::unique_ptr<platform::BackgroundActivity>>(
              std::make_unique<platform::BackgroundActivity>(std::move(name)))) {}

    void end() const { activity_->reset(); }
    bool isPending() const { return *activity_ != nullptr; }

private:
    std::shared_ptr<std::unique_ptr<platform::BackgroundActivity>> activity_;
};
