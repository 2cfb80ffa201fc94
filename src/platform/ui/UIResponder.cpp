/*
 * Keeps the application's single first-responder slot consistent, and gives responders default
 * behavior that passes edit-action queries and touches up the chain through nextResponder. A
 * responder takes the slot only after the current holder agrees to resign, and every change goes
 * through UIApplication::setFirstResponder.
 */
#include "UIResponder.h"

#include "MainThreadCheck.h"
#include "UIApplication.h"

namespace platform {

// A responder that already holds the slot answers true without consulting canBecomeFirstResponder.
// If the current holder refuses to resign, it keeps the slot and this answers false.
bool UIResponder::becomeFirstResponder() {
    uiAssertMainThread("UIResponder::becomeFirstResponder");
    auto& app = UIApplication::sharedApplication();
    auto current = app.firstResponder();
    if (current.get() == this) return true;
    if (!canBecomeFirstResponder()) return false;
    if (current && !current->resignFirstResponder()) return false;
    app.setFirstResponder(shared_from_this());
    return true;
}

// A responder that does not hold the slot answers true and changes nothing, so a second resign
// also answers true.
bool UIResponder::resignFirstResponder() {
    uiAssertMainThread("UIResponder::resignFirstResponder");
    auto& app = UIApplication::sharedApplication();
    if (app.firstResponder().get() != this) return true;
    if (!canResignFirstResponder()) return false;
    app.setFirstResponder(nullptr);
    return true;
}

bool UIResponder::isFirstResponder() const { return UIApplication::sharedApplication().firstResponder().get() == this; }

// Recurses up the chain. The first responder that implements the action answers true, and reaching
// a null nextResponder answers false.
bool UIResponder::canPerformAction(UIEditAction action) {
    if (respondsToEditAction(action)) return true;
    auto next = nextResponder();
    return next ? next->canPerformAction(action) : false;
}

// Calls the matching method on this object only. It neither checks respondsToEditAction nor walks
// the chain.
void UIResponder::perform(UIEditAction action) {
    switch (action) {
        case UIEditAction::Cut: cut(); break;
        case UIEditAction::Copy: copy(); break;
        case UIEditAction::Paste: paste(); break;
        case UIEditAction::Delete: delete_(); break;
        case UIEditAction::Select: select(); break;
        case UIEditAction::SelectAll: selectAll(); break;
    }
}

// If no responder up the chain overrides these, the touches reach a null nextResponder and are
// dropped.
void UIResponder::touchesBegan(const Touches& touches, const UIEvent& event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const Touches& touches, const UIEvent& event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const Touches& touches, const UIEvent& event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const Touches& touches, const UIEvent& event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

}  // namespace platform
