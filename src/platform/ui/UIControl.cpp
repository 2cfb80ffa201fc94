/*
 * Keeps each control's actions as a list of entries, each with an id and an event mask, and runs
 * the matching ones in order for the events sent. A tap or the touch handlers feed
 * sendActionsForControlEvents. touchesBegan starts tracking and highlighting. touchesEnded and
 * touchesCancelled act only while tracking, then clear both flags.
 */
#include "UIControl.h"

#include "MainThreadCheck.h"
#include "UITouch.h"

namespace platform {

UIControl::ActionId UIControl::addTarget(Action action, UIControlEvents events) {
    // Ids start at 1 and only grow, so removing one entry never changes or reuses another entry's
    // id.
    ActionId id = nextId_++;
    actions_.push_back({id, events, std::move(action)});
    return id;
}

void UIControl::removeAction(ActionId id) {
    std::erase_if(actions_, [&](const Entry& e) { return e.id == id; });
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
    uiAssertMainThread("UIControl::sendActionsForControlEvents");
    // Keeps the control alive in case one of its actions releases the last owner.
    auto keep = shared_from_this();
    auto entries = actions_;  // an action may add or remove actions
    for (auto& e : entries) {
        // An entry runs once even when its mask matches several of the events sent; entries with
        // an empty action are skipped.
        if ((e.events & events) && e.action) e.action(*this);
    }
}

UIControlEvents UIControl::allControlEvents() const {
    UIControlEvents all = 0;
    for (auto& e : actions_) all |= e.events;
    return all;
}

bool UIControl::hasActionsForControlEvents(UIControlEvents events) const { return (allControlEvents() & events) != 0; }

bool UIControl::tap() {
    // Unlike a real touch, a tap also needs the control shown and touchable, and leaves the
    // highlight and tracking flags alone.
    if (!enabled_ || !isUserInteractionEnabled() || !isVisibleInTree()) return false;
    sendActionsForControlEvents(UIControlEventTouchDown);
    sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
}

void UIControl::touchesBegan(const Touches& touches, const UIEvent&) {
    if (!enabled_) return;
    tracking_ = true;
    highlighted_ = true;
    sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::touchesEnded(const Touches& touches, const UIEvent&) {
    if (!tracking_) return;
    tracking_ = false;
    highlighted_ = false;
    // Only the first touch decides, and no touches counts as outside; a lift at (5,5) in bounds
    // (0,0,44,44) sends TouchUpInside.
    bool inside = !touches.empty() && bounds().contains(touches.front()->locationInView(this));
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const Touches&, const UIEvent&) {
    if (!tracking_) return;
    tracking_ = false;
    highlighted_ = false;
    sendActionsForControlEvents(UIControlEventTouchCancel);
}

}  // namespace platform
