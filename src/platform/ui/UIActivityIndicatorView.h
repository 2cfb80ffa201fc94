/*
 * A spinner view whose visibility follows its animating state: starting always shows it, and
 * stopping hides it only while hidesWhenStopped is set.
 */
#pragma once

// A spinner. With hidesWhenStopped (the default) it is hidden while it does
// not spin.

#include "UIColor.h"
#include "UIView.h"

namespace platform {

enum class UIActivityIndicatorViewStyle { WhiteLarge, White, Gray };

class UIActivityIndicatorView : public UIView {
public:
    // WhiteLarge gets a 37 by 37 frame and the other styles 20 by 20. The view starts hidden and
    // ignores touches, since it begins stopped.
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White)
        : UIView(CGRectMake(0, 0, style == UIActivityIndicatorViewStyle::WhiteLarge ? 37 : 20,
                            style == UIActivityIndicatorViewStyle::WhiteLarge ? 37 : 20)),
          style_(style) {
        setHidden(true);
        setUserInteractionEnabled(false);
    }

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s) { style_ = s; }
    void startAnimating() {
        animating_ = true;
        setHidden(false);
    }
    void stopAnimating() {
        animating_ = false;
        if (hidesWhenStopped_) setHidden(true);
    }
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on) {
        hidesWhenStopped_ = on;
        // While stopped, visibility changes at once to match the new setting. While spinning, the
        // view stays shown until stopAnimating.
        if (!animating_) setHidden(on);
    }

private:
    UIActivityIndicatorViewStyle style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

}  // namespace platform
