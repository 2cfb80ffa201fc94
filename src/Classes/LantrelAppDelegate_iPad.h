#pragma once

// The iPad's delegate: shows the split view (the Documents browser as master,
// the viewer pane as detail). It does not run the shared launch steps: on an
// iPad the crash reporter is not started and the iCloud identity token is
// not recorded; a launch URL reaches the application through handleOpenURL.

#include <memory>

#include "LantrelAppDelegate.h"

namespace platform {
class UISplitViewController;
}

class LantrelAppDelegate_iPad : public LantrelAppDelegate {
public:
    bool didFinishLaunchingWithOptions(platform::UIApplication& application, const platform::Value& options) override;

    std::shared_ptr<platform::UISplitViewController> splitViewController() const { return splitViewController_; }
    void setSplitViewController(std::shared_ptr<platform::UISplitViewController> split) {
        splitViewController_ = std::move(split);
    }

private:
    std::shared_ptr<platform::UISplitViewController> splitViewController_;
};
