#pragma once

// A one-line text field. A person types into the focused field (the first
// responder) and presses Return; the delegate is asked as on the platform.

#include <memory>
#include <optional>
#include <string>

#include "UIColor.h"
#include "UIControl.h"
#include "UIFont.h"

namespace platform {

class UITextField;

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    // Empty answers: not implemented (the platform then allows).
    virtual std::optional<bool> textFieldShouldBeginEditing(UITextField&) { return std::nullopt; }
    virtual void textFieldDidBeginEditing(UITextField&) {}
    virtual std::optional<bool> textFieldShouldEndEditing(UITextField&) { return std::nullopt; }
    virtual void textFieldDidEndEditing(UITextField&) {}
    // textField:shouldChangeCharactersInRange:replacementString: (range as
    // byte offset and length in the current text).
    virtual std::optional<bool> shouldChangeCharactersInRange(UITextField&, std::size_t location, std::size_t length,
                                                              const std::string& replacement) {
        return std::nullopt;
    }
    virtual std::optional<bool> textFieldShouldClear(UITextField&) { return std::nullopt; }
    virtual std::optional<bool> textFieldShouldReturn(UITextField&) { return std::nullopt; }
};

enum class UITextBorderStyle { None, Line, Bezel, RoundedRect };

class UITextField : public UIControl {
public:
    UITextField() = default;
    explicit UITextField(CGRect frame) : UIControl(frame) {}

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool on) { secure_ = on; }
    UITextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(UITextBorderStyle s) { borderStyle_ = s; }
    const UIFont& font() const { return font_; }
    void setFont(UIFont f) { font_ = f; }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(UIColor c) { textColor_ = std::move(c); }

    std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isEditing() const { return isFirstResponder(); }
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // A person replaces the whole text (the delegate may refuse the change).
    // Answers whether the text changed.
    bool typeText(const std::string& text);
    // A person presses Return: textFieldShouldReturn, then the
    // EditingDidEndOnExit actions unless the delegate answered false.
    void pressReturn();

    bool tap() override;

private:
    std::string text_;
    std::string placeholder_;
    bool secure_ = false;
    UITextBorderStyle borderStyle_ = UITextBorderStyle::None;
    UIFont font_ = UIFont::systemFontOfSize(17);
    UIColor textColor_ = UIColor::blackColor();
    std::weak_ptr<UITextFieldDelegate> delegate_;
};

}  // namespace platform
