#pragma once

// The iPad detail pane while no viewer pane exists: an empty pane with a
// toolbar, which holds the button that opens the Documents browser while
// the split view hides it (portrait).

#include <memory>

#include "SubstitutableDetailViewController.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class UIToolbar;
}

class BlankDetailViewController : public platform::UIViewController, public SubstitutableDetailViewController {
public:
    BlankDetailViewController();

    std::shared_ptr<platform::UIToolbar> toolbar();

    void loadView() override;
    void showRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;
    void invalidateRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;

    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }

private:
    std::shared_ptr<platform::UIToolbar> toolbar_;
};
