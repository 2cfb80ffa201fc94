#pragma once

// A view whose content scrolls: the content offset is the bounds' origin.

#include "UIView.h"

namespace platform {

class UIScrollView : public UIView {
public:
    UIScrollView() = default;
    explicit UIScrollView(CGRect frame) : UIView(frame) {}

    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset, bool animated = false) { setBounds({offset, bounds().size}); }
    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size) { contentSize_ = size; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }

private:
    CGSize contentSize_{};
    bool scrollEnabled_ = true;
};

}  // namespace platform
