/*
 * Keeps a label's text and drawing settings as plain values with no derived state, so setting one
 * property never changes another. Defaults are black text in the 17-point system font, left
 * aligned, one line and enabled, with no shrinking to fit.
 */
#pragma once

// A line (or lines) of text.

#include <string>

#include "UIColor.h"
#include "UIFont.h"
#include "UIView.h"

namespace platform {

enum class NSTextAlignment { Left, Center, Right };

class UILabel : public UIView {
public:
    UILabel() = default;
    explicit UILabel(CGRect frame) : UIView(frame) {}

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(UIColor color) { textColor_ = std::move(color); }
    const UIFont& font() const { return font_; }
    void setFont(UIFont font) { font_ = font; }
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
    bool adjustsFontSizeToFitWidth() const { return adjusts_; }
    void setAdjustsFontSizeToFitWidth(bool on) { adjusts_ = on; }
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f) { minimumScaleFactor_ = f; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double s) { minimumFontSize_ = s; }
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int n) { numberOfLines_ = n; }
    // The label's own flag, kept apart from any control's enabled state.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

private:
    std::string text_;
    UIColor textColor_ = UIColor::blackColor();
    UIFont font_ = UIFont::systemFontOfSize(17);
    NSTextAlignment alignment_ = NSTextAlignment::Left;
    bool adjusts_ = false;
    // Both minimums start at 0 and are stored as given; nothing here checks them against the font
    // size or against each other.
    double minimumScaleFactor_ = 0;
    double minimumFontSize_ = 0;
    // Stored as given by setNumberOfLines, with no range check.
    int numberOfLines_ = 1;
    bool enabled_ = true;
};

}  // namespace platform
