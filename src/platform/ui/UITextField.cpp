/*
 * Handles focus, typing and Return for a text field. Each step asks the delegate first, changes
 * the state only if the delegate allows it, and then sends the control events. Every action holds
 * a strong reference to the field, so a callback that drops the last outside owner cannot destroy
 * the field in the middle of the call.
 */
#include "UITextField.h"

#include "MainThreadCheck.h"

namespace platform {

bool UITextField::becomeFirstResponder() {
    uiAssertMainThread("UITextField::becomeFirstResponder");
    // A field that already has focus answers true with no delegate calls or events, so a second
    // tap sends no new EditingDidBegin.
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto keep = shared_from_this();
    auto d = delegate_.lock();
    // A delegate that gives no answer (nullopt) counts as allowing.
    if (d && !d->textFieldShouldBeginEditing(*this).value_or(true)) return false;
    // The delegate hears didBegin only after the base class has actually given the field focus.
    if (!UIControl::becomeFirstResponder()) return false;
    if (d) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    return true;
}

bool UITextField::resignFirstResponder() {
    uiAssertMainThread("UITextField::resignFirstResponder");
    if (!isFirstResponder()) return true;
    auto keep = shared_from_this();
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldEndEditing(*this).value_or(true)) return false;
    if (!UIControl::resignFirstResponder()) return false;
    if (d) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    return true;
}

bool UITextField::typeText(const std::string& text) {
    uiAssertMainThread("UITextField::typeText");
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) {
        // The range always covers the whole current text. For the text "abc" it is location 0,
        // length 3.
        if (!d->shouldChangeCharactersInRange(*this, 0, text_.size(), text).value_or(true)) return false;
    }
    text_ = text;
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

void UITextField::pressReturn() {
    uiAssertMainThread("UITextField::pressReturn");
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) {
        // If the delegate answers false, no EditingDidEndOnExit is sent, and nothing here takes
        // focus away.
        if (!d->textFieldShouldReturn(*this).value_or(true)) return;
    }
    sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
}

bool UITextField::tap() {
    // The tap still counts as handled when becomeFirstResponder refuses.
    if (!isEnabled() || !isUserInteractionEnabled() || !isVisibleInTree()) return false;
    becomeFirstResponder();
    return true;
}

}  // namespace platform
