#pragma once

// One finger on the screen.

#include <memory>

#include "Geometry.h"

namespace platform {

class UIView;
class UIWindow;

enum class UITouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class UITouch {
public:
    UITouch(UITouchPhase phase, CGPoint locationInWindow, std::shared_ptr<UIWindow> window, double timestamp = 0);

    UITouchPhase phase() const { return phase_; }
    void setPhase(UITouchPhase phase) { phase_ = phase; }
    // The location in the coordinates of the view (nullptr: the window's).
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;
    void moveTo(CGPoint locationInWindow);
    std::shared_ptr<UIWindow> window() const { return window_.lock(); }
    // The view the touch began in (set by the window when it delivers it).
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    void setView(const std::shared_ptr<UIView>& view) { view_ = view; }
    int tapCount() const { return tapCount_; }
    void setTapCount(int count) { tapCount_ = count; }
    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }

private:
    UITouchPhase phase_;
    CGPoint location_;
    CGPoint previous_;
    std::weak_ptr<UIWindow> window_;
    std::weak_ptr<UIView> view_;
    int tapCount_ = 1;
    double timestamp_ = 0;
};

}  // namespace platform
