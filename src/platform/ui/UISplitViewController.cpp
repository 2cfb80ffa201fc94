/*
 * Places a master and a detail controller's views side by side in its own view, and can hide the
 * master column behind a bar button item and a popover. setViewControllers diffs the old and new
 * lists so that only controllers that come or go get appearance calls. layoutPanes places the
 * views according to masterHidden_. updateMasterVisibility decides hiding once on first
 * appearance, guarded by decided_, and again on each rotation. masterHidden_ is also read by
 * appearanceChildren and by the visibility test.
 */
#include "UISplitViewController.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIBarButtonItem.h"
#include "UIPopoverController.h"
#include "UIScreen.h"
#include "UIView.h"

namespace platform {

UISplitViewController::UISplitViewController() = default;

void UISplitViewController::loadView() {
    auto v = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(v);
    layoutPanes();
}

// Controllers found in both lists keep their views and get no appearance calls. Departing
// controllers begin disappearing, their views leave, and the list is swapped and laid out.
// Arriving controllers then begin appearing, all transitions end, and only after that are
// departing children released.
void UISplitViewController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers) {
    uiAssertMainThread("UISplitViewController::setViewControllers");
    bool onScreen = isOnScreen();
    std::vector<std::shared_ptr<UIViewController>> leaving, arriving;
    for (auto& old : panes_) {
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) leaving.push_back(old);
    }
    for (auto& c : controllers) {
        if (c && std::find(panes_.begin(), panes_.end(), c) == panes_.end()) arriving.push_back(c);
    }
    // A master that is hidden takes no part in appearance.
    auto visible = [&](const std::shared_ptr<UIViewController>& c, const std::vector<std::shared_ptr<UIViewController>>& list) {
        // Departing controllers are tested against the old list and arriving ones against the new
        // list, because the master (the first entry) can differ between the two.
        return !(masterHidden_ && !list.empty() && c == list.front());
    };
    auto oldPanes = panes_;
    if (onScreen) {
        for (auto& c : leaving) if (visible(c, oldPanes)) c->beginAppearanceTransition(false, false);
    }
    for (auto& c : leaving) {
        // Only views that are loaded and still inside this view are removed.
        if (c->isViewLoaded() && isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
    }
    panes_ = std::move(controllers);
    for (auto& c : panes_) adoptChild(c);
    layoutPanes();
    if (onScreen) {
        for (auto& c : arriving) if (visible(c, panes_)) c->beginAppearanceTransition(true, false);
        for (auto& c : leaving) c->endAppearanceTransition();
        for (auto& c : arriving) c->endAppearanceTransition();
    }
    for (auto& c : leaving) {
        if (std::find(panes_.begin(), panes_.end(), c) == panes_.end()) releaseChild(c);
    }
}

// Example on a 1024 x 768 view: the master covers x 0 to 320, and the detail starts at x 321 and
// is 703 wide. With the master hidden, the detail is 1024 wide from x 0. std::max keeps the detail
// width at zero when the view is narrower than 321 points.
void UISplitViewController::layoutPanes() {
    if (!isViewLoaded()) return;
    CGRect b = view()->bounds();
    auto master = masterViewController();
    auto detail = detailViewController();
    const double masterWidth = 320;
    if (master) {
        auto v = master->view();
        if (masterHidden_) {
            if (v->superview().get() == view().get()) v->removeFromSuperview();
        } else {
            if (v->superview().get() != view().get()) view()->addSubview(v);
            v->setFrame(CGRectMake(0, 0, masterWidth, b.size.height));
            v->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
        }
    }
    if (detail) {
        auto v = detail->view();
        if (v->superview().get() != view().get()) view()->addSubview(v);
        double x = masterHidden_ ? 0 : masterWidth + 1;
        v->setFrame(CGRectMake(x, 0, std::max(0.0, b.size.width - x), b.size.height));
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
}

void UISplitViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Only the first appearance decides master visibility here; later changes come from rotation.
    if (!decided_) updateMasterVisibility(interfaceOrientation());
}

// A hidden master and null entries are left out of the list.
std::vector<std::shared_ptr<UIViewController>> UISplitViewController::appearanceChildren() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        if (i == 0 && masterHidden_) continue;
        if (panes_[i]) out.push_back(panes_[i]);
    }
    return out;
}

void UISplitViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration) {
    UIViewController::willRotateToInterfaceOrientation(to, duration);
    updateMasterVisibility(to);
}

// Portrait hides by default, and a non-empty answer from the delegate overrides that. On the first
// decision a visible master needs no work, because layout already shows it. On later decisions an
// unchanged answer returns early.
void UISplitViewController::updateMasterVisibility(UIInterfaceOrientation orientation) {
    auto master = masterViewController();
    if (!master) return;
    auto keep = sharedAs<UISplitViewController>();
    auto d = delegate_.lock();
    bool hide = UIInterfaceOrientationIsPortrait(orientation);
    if (d) hide = d->shouldHideViewController(*this, *master, orientation).value_or(hide);
    bool first = !decided_;
    decided_ = true;
    if (!first && hide == masterHidden_) return;
    if (first && !hide) return;
    // While this controller is itself appearing, the master gets no separate transition calls.
    bool onScreen = isOnScreen() && appearanceState() != AppearanceState::Appearing;
    if (hide) {
        if (!barButtonItem_) {
            // The action holds only a weak pointer because this controller owns the item. A tap
            // toggles the popover, and does nothing once the controller or the popover is gone.
            std::weak_ptr<UISplitViewController> weak = keep;
            barButtonItem_ = UIBarButtonItem::itemWithTitle("", UIBarButtonItemStyle::Bordered, [weak](UIBarButtonItem& item) {
                auto self = weak.lock();
                if (!self || !self->popover_) return;
                if (self->popover_->isPopoverVisible()) {
                    self->popover_->dismissPopoverAnimated(true);
                } else {
                    self->popover_->presentPopoverFromBarButtonItem(
                        std::static_pointer_cast<UIBarButtonItem>(item.shared_from_this()), 15, true);
                }
            });
        }
        if (!popover_) {
            popover_ = std::make_shared<UIPopoverController>();
            popover_->setContentViewController(master);
        }
        // The master disappears around the layout that removes its view. The delegate hears of the
        // hiding only afterwards.
        if (onScreen) master->beginAppearanceTransition(false, false);
        masterHidden_ = true;
        layoutPanes();
        if (onScreen) master->endAppearanceTransition();
        if (d) d->willHideViewController(*this, *master, barButtonItem_, popover_);
    } else {
        // Showing runs in reverse: the popover closes, the delegate removes its button, then the
        // master appears around the layout that restores its view.
        if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
        if (d) d->willShowViewController(*this, *master, barButtonItem_);
        masterHidden_ = false;
        if (onScreen) master->beginAppearanceTransition(true, false);
        layoutPanes();
        if (onScreen) master->endAppearanceTransition();
    }
}

}  // namespace platform
