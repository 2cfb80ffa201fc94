#pragma once

// A window: the root of a view tree, with a root view controller, the key
// window of the application, and the door through which touch events come
// in (sendEvent, which a subclass may override; it must pass the event on to
// UIWindow::sendEvent for the views to see it).
//
// A window is hidden until makeKeyAndVisible. Its size is the screen's.
// Becoming visible, becoming the key window and ceasing to be it go out as
// notifications on the default NotificationCenter (object: the window).

#include <memory>
#include <vector>

#include "UIApplication.h"
#include "UIView.h"

namespace platform {

class UIViewController;

inline constexpr const char* UIWindowDidBecomeVisibleNotification = "UIWindowDidBecomeVisibleNotification";
inline constexpr const char* UIWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
inline constexpr const char* UIWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";

class UIWindow : public UIView {
public:
    UIWindow();
    explicit UIWindow(CGRect frame);

    std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
    // Puts the controller's view into the window (sized to it); when the
    // window is on screen the old root disappears and the new one appears.
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;

    // Delivers the event's touches of this window to the views they began
    // in (the hit-tested view at the touch's start).
    virtual void sendEvent(const UIEvent& event);

    std::shared_ptr<UIWindow> window() const override;
    std::shared_ptr<UIResponder> nextResponder() const override;

    // The view controllers presented over the root, bottom first (kept by
    // the presentation code of UIViewController).
    void didPresent(const std::shared_ptr<UIViewController>& controller);
    void didDismiss(const UIViewController* controller);
    const std::vector<std::shared_ptr<UIViewController>>& presentedControllers() const { return presented_; }
    // The controller a person sees on top: the last presented one, else the root.
    std::shared_ptr<UIViewController> topController() const;

    // Called by the application.
    void interfaceDidRotate(UIInterfaceOrientation from, UIInterfaceOrientation to);
    void deliverMemoryWarning();

private:
    std::shared_ptr<UIViewController> rootViewController_;
    std::vector<std::shared_ptr<UIViewController>> presented_;
};

}  // namespace platform
