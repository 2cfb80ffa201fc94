#pragma once

// Pull to refresh: a person pulls the table down, the control starts
// refreshing and sends its value-changed actions; the screen ends it.

#include <string>

#include "UIControl.h"

namespace platform {

class UIRefreshControl : public UIControl {
public:
    UIRefreshControl() : UIControl(CGRectMake(0, -60, 320, 60)) {}

    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing() { refreshing_ = true; }
    void endRefreshing() { refreshing_ = false; }
    const std::string& attributedTitle() const { return title_; }
    void setAttributedTitle(std::string title) { title_ = std::move(title); }

    // A person pulls: when not refreshing already, starts and sends
    // ValueChanged. Answers whether it started.
    bool pull() {
        if (refreshing_ || !isEnabled()) return false;
        refreshing_ = true;
        sendActionsForControlEvents(UIControlEventValueChanged);
        return true;
    }

private:
    bool refreshing_ = false;
    std::string title_;
};

}  // namespace platform
