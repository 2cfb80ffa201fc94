#pragma once

// The iPad detail pane that hosts the in-app web browser: a navigation
// controller of its own, laid over the whole pane, whose root screen is the
// web browser. While the split view hides the Documents browser (portrait)
// the button that opens it is the left button of the navigation bar's top
// item.
//
// The pane is made the way its interface file makes it (create): with its
// view loaded and the navigation controller inside it.

#include <memory>

#include "SubstitutableDetailViewController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class UINavigationBar;
}

class SecondDetailViewController : public platform::UIViewController,
                                   public platform::UINavigationControllerDelegate,
                                   public SubstitutableDetailViewController {
public:
    // The pane around the web browser screen (none: an empty navigation
    // controller).
    static std::shared_ptr<SecondDetailViewController> create(std::shared_ptr<platform::UIViewController> webBrowser);

    std::shared_ptr<platform::UINavigationBar> navigationBar() const { return navigationBar_; }
    // The pane's own navigation controller (not one that holds the pane).
    std::shared_ptr<platform::UINavigationController> navigationController() const { return navigationController_; }
    // The web browser screen the pane shows.
    std::shared_ptr<platform::UIViewController> webDownloadViewController() const { return webDownloadViewController_; }

    void showRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;
    void invalidateRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;

    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }

    SecondDetailViewController() = default;

private:
    std::shared_ptr<platform::UINavigationBar> navigationBar_;
    std::shared_ptr<platform::UINavigationController> navigationController_;
    std::shared_ptr<platform::UIViewController> webDownloadViewController_;
};
