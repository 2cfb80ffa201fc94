/*
 * sendEvent always hands the event to UIWindow first and then starts or stops the window's single
 * pending hold timer. When the timer fires, it reaches tapAndHoldAction through a weak reference,
 * and that method posts the point noted when the touch began.
 */
#include "MyWindow.h"

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UITouch.h"

using namespace platform;

MyWindow::MyWindow() = default;

MyWindow::MyWindow(CGRect frame) : UIWindow(frame) {}

MyWindow::~MyWindow() { stopTimer(); }

void MyWindow::stopTimer() {
    if (contextualMenuTimer_) contextualMenuTimer_->invalidate();
    contextualMenuTimer_.reset();
}

void MyWindow::sendEvent(const UIEvent& event) {
    auto touches = event.touchesForWindow(this);
    UIWindow::sendEvent(event);
    if (touches.size() == 1 && touches.front()->phase() == UITouchPhase::Began) {
        tapLocation_ = touches.front()->locationInView(nullptr);
        // Stopping first keeps at most one timer pending, so a new lone touch restarts the
        // 0.8-second wait instead of adding a second notification.
        stopTimer();
        // The timer captures only a weak reference, so it never keeps a closed window alive, and
        // it skips the call once the window is gone; the destructor also invalidates it.
        std::weak_ptr<MyWindow> weak = sharedAs<MyWindow>();
        contextualMenuTimer_ = Timer::schedule(kHoldDelay, false, [weak](Timer&) {
            if (auto self = weak.lock()) self->tapAndHoldAction();
        });
        return;
    }
    stopTimer();
}

void MyWindow::tapAndHoldAction() {
    // The fired timer is forgotten first, so a later stopTimer finds nothing to invalidate.
    contextualMenuTimer_.reset();
    // Each coordinate passes through float before being stored as a double; for example, 100.3
    // arrives as 100.30000305175781.
    Value point = Value::dictionary({{"x", Value(static_cast<double>(static_cast<float>(tapLocation_.x)))},
                                     {"y", Value(static_cast<double>(static_cast<float>(tapLocation_.y)))}});
    NotificationCenter::defaultCenter().post(std::string(kTapAndHoldNotification), this, point);
}
