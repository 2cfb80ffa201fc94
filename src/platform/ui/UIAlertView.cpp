/*
 * Keeps an alert's title, message, buttons, cancel index and style-driven text fields, and runs
 * its life from show to dismissal. show() registers the alert with the application between
 * willPresent and didPresent. dismissWithClickedButtonIndex unregisters it between willDismiss and
 * didDismiss, and also makes each text field resign first responder. A tap is let through only
 * when isButtonEnabled agrees. A system cancel either defers to the delegate's alertViewCancel or
 * acts as a click on the cancel index.
 */
#include "UIAlertView.h"

#include <fmt/format.h>

#include "MainThreadCheck.h"
#include "UIApplication.h"
#include "UITextField.h"
#include "platform/Error.h"

namespace platform {

std::shared_ptr<UIAlertView> UIAlertView::create(std::string title, std::string message,
                                                 std::weak_ptr<UIAlertViewDelegate> delegate,
                                                 std::optional<std::string> cancelButtonTitle,
                                                 std::vector<std::string> otherButtonTitles) {
    auto a = std::make_shared<UIAlertView>();
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->delegate_ = std::move(delegate);
    // The cancel button is added first, so at creation it has index 0 and the other titles follow
    // from 1.
    if (cancelButtonTitle) a->cancelIndex_ = a->addButtonWithTitle(std::move(*cancelButtonTitle));
    for (auto& t : otherButtonTitles) a->addButtonWithTitle(std::move(t));
    return a;
}

std::int64_t UIAlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return static_cast<std::int64_t>(buttons_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(std::int64_t index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

std::int64_t UIAlertView::firstOtherButtonIndex() const {
    for (std::int64_t i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_) return i;
    }
    return -1;
}

// Only the first other button consults the delegate. With buttons "Cancel" and "OK" and cancel
// index 0, index 1 asks alertViewShouldEnableFirstOtherButton, and an empty answer or no delegate
// counts as enabled.
bool UIAlertView::isButtonEnabled(std::int64_t index) {
    if (index < 0 || index >= numberOfButtons()) return false;
    if (index != firstOtherButtonIndex()) return true;
    auto d = delegate_.lock();
    return !d || d->alertViewShouldEnableFirstOtherButton(*this).value_or(true);
}

void UIAlertView::setAlertViewStyle(UIAlertViewStyle style) {
    style_ = style;
    // Earlier text fields are dropped, so each style change rebuilds the list.
    // LoginAndPasswordInput gives two fields, the secure and plain styles one each, and Default
    // none.
    textFields_.clear();
    auto add = [&](bool secure, std::string placeholder) {
        auto f = std::make_shared<UITextField>(CGRectMake(0, 0, 260, 30));
        f->setSecureTextEntry(secure);
        f->setPlaceholder(std::move(placeholder));
        textFields_.push_back(f);
    };
    switch (style) {
        case UIAlertViewStyle::Default: break;
        case UIAlertViewStyle::SecureTextInput: add(true, ""); break;
        case UIAlertViewStyle::PlainTextInput: add(false, ""); break;
        case UIAlertViewStyle::LoginAndPasswordInput:
            add(false, "Login");
            add(true, "Password");
            break;
    }
}

std::shared_ptr<UITextField> UIAlertView::textFieldAtIndex(std::size_t index) const {
    if (index >= textFields_.size())
        throw Exception("NSRangeException",
                        fmt::format("textFieldIndex ({}) is outside of the bounds of the array of text fields", index));
    return textFields_[index];
}

void UIAlertView::show() {
    uiAssertMainThread("UIAlertView::show");
    if (visible_) return;
    auto self = sharedAs<UIAlertView>();
    auto d = delegate_.lock();
    if (d) d->willPresentAlertView(*this);
    visible_ = true;
    UIApplication::sharedApplication().alertDidShow(self);
    if (d) d->didPresentAlertView(*this);
}

void UIAlertView::dismissWithClickedButtonIndex(std::int64_t index, bool) {
    uiAssertMainThread("UIAlertView::dismissWithClickedButtonIndex");
    if (!visible_) return;
    auto self = sharedAs<UIAlertView>();
    auto d = delegate_.lock();
    if (d) d->willDismissWithButtonIndex(*this, index);
    visible_ = false;
    // The text fields give up first responder as the alert hides.
    for (auto& f : textFields_) f->resignFirstResponder();
    UIApplication::sharedApplication().alertDidHide(this);
    if (d) d->didDismissWithButtonIndex(*this, index);
}

bool UIAlertView::tapButtonAtIndex(std::int64_t index) {
    uiAssertMainThread("UIAlertView::tapButtonAtIndex");
    if (!visible_ || !isButtonEnabled(index)) return false;
    auto self = sharedAs<UIAlertView>();
    if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
    return true;
}

void UIAlertView::cancelBySystem() {
    if (!visible_) return;
    auto self = sharedAs<UIAlertView>();
    auto d = delegate_.lock();
    // When the delegate handles the cancel itself, clickedButtonAtIndex is skipped. Otherwise it
    // is sent with the cancel index, which is -1 if the alert has no cancel button. Both paths
    // dismiss without animation.
    if (d && d->alertViewCancel(*this)) {
        dismissWithClickedButtonIndex(cancelIndex_, false);
        return;
    }
    if (d) d->clickedButtonAtIndex(*this, cancelIndex_);
    dismissWithClickedButtonIndex(cancelIndex_, false);
}

}  // namespace platform
