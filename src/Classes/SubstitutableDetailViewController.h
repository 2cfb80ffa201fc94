#pragma once

// A detail pane of the iPad split view. The browser moves the button that
// opens the master column (shown while the split view hides it) into
// whichever pane is the detail.

#include <memory>

namespace platform {
class UIBarButtonItem;
}

class SubstitutableDetailViewController {
public:
    virtual ~SubstitutableDetailViewController() = default;
    virtual void showRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) = 0;
    virtual void invalidateRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) = 0;
};
