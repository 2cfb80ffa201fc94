#pragma once

// An alert: title, message, buttons (the cancel button first when there is
// one), an optional accessory view and text fields. show() records it on the
// application; a person answers it by tapping a button (tapButtonAtIndex),
// which tells the delegate clickedButtonAtIndex, then willDismiss and
// didDismiss, as the platform does. dismissWithClickedButtonIndex (by code)
// tells only willDismiss and didDismiss.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIView.h"

namespace platform {

class UIAlertView;
class UITextField;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    // alertView:clickedButtonAtIndex:
    virtual void clickedButtonAtIndex(UIAlertView&, std::int64_t buttonIndex) {}
    // The system cancels the alert. Answer true when implemented; the
    // default answers false, and the platform then acts as if the cancel
    // button was tapped.
    virtual bool alertViewCancel(UIAlertView&) { return false; }
    virtual void willPresentAlertView(UIAlertView&) {}
    virtual void didPresentAlertView(UIAlertView&) {}
    virtual void willDismissWithButtonIndex(UIAlertView&, std::int64_t buttonIndex) {}
    virtual void didDismissWithButtonIndex(UIAlertView&, std::int64_t buttonIndex) {}
    // Empty: not implemented (the first other button is enabled).
    virtual std::optional<bool> alertViewShouldEnableFirstOtherButton(UIAlertView&) { return std::nullopt; }
};

enum class UIAlertViewStyle { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

class UIAlertView : public UIView {
public:
    // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:
    static std::shared_ptr<UIAlertView> create(std::string title, std::string message,
                                               std::weak_ptr<UIAlertViewDelegate> delegate,
                                               std::optional<std::string> cancelButtonTitle,
                                               std::vector<std::string> otherButtonTitles = {});
    UIAlertView() = default;

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string& message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); }
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIAlertViewDelegate> d) { delegate_ = std::move(d); }

    std::int64_t addButtonWithTitle(std::string title);
    std::int64_t numberOfButtons() const { return static_cast<std::int64_t>(buttons_.size()); }
    // "" for an index out of range.
    std::string buttonTitleAtIndex(std::int64_t index) const;
    std::int64_t cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(std::int64_t i) { cancelIndex_ = i; }
    // The index of the first button that is not the cancel button, or -1.
    std::int64_t firstOtherButtonIndex() const;
    // Whether a person can tap the button (the delegate may disable the
    // first other button).
    bool isButtonEnabled(std::int64_t index);

    UIAlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(UIAlertViewStyle style);
    // The text fields of the style (raises NSRangeException for an index
    // the style does not have, as the platform does).
    std::shared_ptr<UITextField> textFieldAtIndex(std::size_t index) const;
    std::size_t numberOfTextFields() const { return textFields_.size(); }

    // The "accessoryView" value of the platform.
    std::shared_ptr<UIView> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<UIView> view) { accessoryView_ = std::move(view); }

    bool isVisible() const { return visible_; }
    void show();
    void dismissWithClickedButtonIndex(std::int64_t index, bool animated);
    // A person taps the button. Answers false (and changes nothing) when the
    // alert is not shown or the button does not exist or is disabled.
    bool tapButtonAtIndex(std::int64_t index);
    // The system cancels the alert (alertViewCancel, else as a tap on the
    // cancel button).
    void cancelBySystem();

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<UIAlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    std::int64_t cancelIndex_ = -1;
    UIAlertViewStyle style_ = UIAlertViewStyle::Default;
    std::vector<std::shared_ptr<UITextField>> textFields_;
    std::shared_ptr<UIView> accessoryView_;
    bool visible_ = false;
};

}  // namespace platform
