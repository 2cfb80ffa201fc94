#pragma once

// A progress bar: a value from 0 to 1.

#include <algorithm>

#include "UIView.h"

namespace platform {

enum class UIProgressViewStyle { Default, Bar };

class UIProgressView : public UIView {
public:
    UIProgressView() : UIView(CGRectMake(0, 0, 150, 9)) {}
    explicit UIProgressView(UIProgressViewStyle style) : UIView(CGRectMake(0, 0, 150, 9)), style_(style) {}

    // The value, kept within 0...1 as the platform keeps it (NaN counts as 0).
    float progress() const { return progress_; }
    void setProgress(float p, bool animated = false) { progress_ = p == p ? std::clamp(p, 0.0f, 1.0f) : 0.0f; }
    UIProgressViewStyle progressViewStyle() const { return style_; }

private:
    float progress_ = 0;
    UIProgressViewStyle style_ = UIProgressViewStyle::Default;
};

}  // namespace platform
