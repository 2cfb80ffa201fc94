/*
 * Implements a touch that keeps its current and previous points in window coordinates and converts
 * either point into a view's coordinates on request.
 */
#include "UITouch.h"

#include "UIView.h"
#include "UIWindow.h"

namespace platform {

// previous starts equal to the first location, so a new touch reports no movement.
UITouch::UITouch(UITouchPhase phase, CGPoint locationInWindow, std::shared_ptr<UIWindow> window, double timestamp)
    : phase_(phase), location_(locationInWindow), previous_(locationInWindow), window_(window), timestamp_(timestamp) {}

CGPoint UITouch::locationInView(const UIView* view) const {
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
    return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

// For example, touches at (10,10) and then (15,12) leave previous at (10,10).
void UITouch::moveTo(CGPoint locationInWindow) {
    previous_ = location_;
    location_ = locationInWindow;
}

}  // namespace platform
