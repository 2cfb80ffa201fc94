/*
 * Builds the iPad detail pane around the web browser screen. create wraps the given screen (or
 * nothing) in a navigation controller of the pane's own and embeds it as a child view controller
 * that fills the pane. The two popover-button methods then put the split view's button on, or take
 * it off, the left side of that controller's top navigation item.
 */
#include "SecondDetailViewController.h"

#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"

using namespace platform;

std::shared_ptr<SecondDetailViewController> SecondDetailViewController::create(std::shared_ptr<UIViewController> webBrowser) {
    auto pane = std::make_shared<SecondDetailViewController>();
    pane->webDownloadViewController_ = webBrowser;
    pane->navigationController_ =
        webBrowser ? UINavigationController::withRootViewController(webBrowser) : std::make_shared<UINavigationController>();
    // The pane is the navigation controller's delegate, so it receives that controller's
    // navigation events.
    pane->navigationController_->setDelegate(pane);
    pane->navigationBar_ = pane->navigationController_->navigationBar();

    // The navigation controller's view covers the pane, centred in it.
    auto view = pane->view();
    // The child is added before its view enters the hierarchy, and didMoveToParentViewController
    // comes last: this is UIKit's containment order.
    pane->addChildViewController(pane->navigationController_);
    auto inner = pane->navigationController_->view();
    view->addSubview(inner);
    CGRect bounds = view->bounds();
    inner->setFrame(bounds);
    // The centre is half the bounds' size: for bounds of 768 by 1004 it is (384, 502), which
    // matches the frame just set.
    inner->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    // Flexible width and height keep the inner view covering the pane when the pane resizes on
    // rotation.
    inner->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    pane->navigationController_->didMoveToParentViewController(pane);
    return pane;
}

void SecondDetailViewController::showRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    // Only the top item gets the button; with no top item (an empty stack) it is not shown
    // anywhere.
    if (auto top = navigationBar_->topItem()) top->setLeftBarButtonItem(item, false);
}

void SecondDetailViewController::invalidateRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>&) {
    // The item argument is not consulted: whatever left button the top item has is cleared.
    if (auto top = navigationBar_->topItem()) top->setLeftBarButtonItem(nullptr, false);
}
