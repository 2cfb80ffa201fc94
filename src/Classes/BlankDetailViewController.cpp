/*
 * Builds an empty pane of the application frame with a 44-point toolbar along its top, and keeps
 * the popover button at the toolbar's left end while the split view hides the browser.
 */
#include "BlankDetailViewController.h"

#include <algorithm>

#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;

BlankDetailViewController::BlankDetailViewController() = default;

std::shared_ptr<UIToolbar> BlankDetailViewController::toolbar() {
    // Touching the view makes it load, so toolbar_ is set before it is returned.
    view();
    return toolbar_;
}

void BlankDetailViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbar_ = std::make_shared<UIToolbar>(CGRectMake(0, 0, view->bounds().size.width, 44));
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    view->addSubview(toolbar_);
    setView(view);
}

void BlankDetailViewController::showRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    if (!item) return;
    auto items = toolbar()->items();
    // An item already shown is not added twice.
    if (std::find(items.begin(), items.end(), item) != items.end()) return;
    items.insert(items.begin(), item);
    toolbar_->setItems(std::move(items), false);
}

void BlankDetailViewController::invalidateRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    auto items = toolbar()->items();
    // Removes every occurrence; an item not shown leaves the items unchanged.
    std::erase(items, item);
    toolbar_->setItems(std::move(items), false);
}
