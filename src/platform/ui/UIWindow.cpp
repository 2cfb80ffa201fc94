/*
 * Runs a window: it holds a root view controller and a bottom-first stack of presented
 * controllers, and sends appearance calls to the root only while the window is shown. Key status
 * is stored by the shared UIApplication; the window registers with it and posts the resign and
 * become notifications. Touches are hit-tested once when they begin, then delivered grouped by
 * phase and view. Rotation and memory warnings go to the root first, then to each presented
 * controller, bottom to top.
 */
#include "UIWindow.h"

#include <algorithm>
#include <map>

#include "MainThreadCheck.h"
#include "UIEvent.h"
#include "UIScreen.h"
#include "UITouch.h"
#include "UIViewController.h"
#include "platform/NotificationCenter.h"

namespace platform {

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

// Starts hidden, so a root set before makeKeyAndVisible gets no appearance calls until the window
// is shown.
UIWindow::UIWindow(CGRect frame) : UIView(frame) { setHidden(true); }

std::shared_ptr<UIWindow> UIWindow::window() const {
    // Requires the window to be owned by a shared_ptr, since shared_from_this throws otherwise.
    return std::const_pointer_cast<UIWindow>(std::static_pointer_cast<const UIWindow>(shared_from_this()));
}

std::shared_ptr<UIResponder> UIWindow::nextResponder() const {
    return UIApplication::sharedApplication().shared_from_this();
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    uiAssertMainThread("UIWindow::setRootViewController");
    // Setting the same controller again, null included, does nothing, so no appearance calls are
    // repeated.
    if (controller == rootViewController_) return;
    // Read once before any change, so the old root's disappearance and the new root's appearance
    // agree on whether the window is shown.
    bool onScreen = !isHidden();
    auto old = rootViewController_;
    if (old) {
        if (onScreen) old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        if (onScreen) old->endAppearanceTransition();
    }
    rootViewController_ = std::move(controller);
    if (rootViewController_) {
        auto v = rootViewController_->view();
        v->setFrame(bounds());
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Index 0 keeps the root view beneath every other subview of the window.
        insertSubview(v, 0);
        if (onScreen) {
            rootViewController_->beginAppearanceTransition(true, false);
            rootViewController_->endAppearanceTransition();
        }
    }
}

void UIWindow::makeKeyAndVisible() {
    uiAssertMainThread("UIWindow::makeKeyAndVisible");
    makeKeyWindow();
    // Later calls still make the window key but do not resend appearance calls or the visible
    // notification.
    if (!isHidden()) return;
    setHidden(false);
    if (rootViewController_) {
        rootViewController_->beginAppearanceTransition(true, false);
        rootViewController_->endAppearanceTransition();
    }
    NotificationCenter::defaultCenter().post(UIWindowDidBecomeVisibleNotification, this);
}

void UIWindow::makeKeyWindow() {
    auto& app = UIApplication::sharedApplication();
    auto previous = app.keyWindow();
    app.windowDidBecomeKey(std::static_pointer_cast<UIWindow>(shared_from_this()));
    // The application is updated first; when this window was already key, nothing is posted.
    if (previous.get() == this) return;
    if (previous) NotificationCenter::defaultCenter().post(UIWindowDidResignKeyNotification, previous.get());
    NotificationCenter::defaultCenter().post(UIWindowDidBecomeKeyNotification, this);
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow().get() == this; }

void UIWindow::sendEvent(const UIEvent& event) {
    uiAssertMainThread("UIWindow::sendEvent");
    auto touches = event.touchesForWindow(this);
    // Touches that begin now find their view; the others keep theirs.
    for (auto& t : touches) {
        // A null view asks for the location in window coordinates; touches in other phases keep
        // the view found when they began.
        if (t->phase() == UITouchPhase::Began) t->setView(hitTest(t->locationInView(nullptr), &event));
    }
    // Ordered maps deliver phases in enum order and views by address, one call per view and phase;
    // keep holds each view alive while handlers run.
    std::map<UITouchPhase, std::map<UIView*, UIResponder::Touches>> groups;
    std::map<UIView*, std::shared_ptr<UIView>> keep;
    for (auto& t : touches) {
        auto v = t->view();
        // A touch whose hit test found no view is dropped.
        if (!v) continue;
        keep[v.get()] = v;
        groups[t->phase()][v.get()].push_back(t);
    }
    for (auto& [phase, byView] : groups) {
        for (auto& [view, list] : byView) {
            switch (phase) {
                case UITouchPhase::Began: view->touchesBegan(list, event); break;
                case UITouchPhase::Moved: view->touchesMoved(list, event); break;
                case UITouchPhase::Ended: view->touchesEnded(list, event); break;
                case UITouchPhase::Cancelled: view->touchesCancelled(list, event); break;
                case UITouchPhase::Stationary: break;
            }
        }
    }
}

void UIWindow::didPresent(const std::shared_ptr<UIViewController>& controller) {
    // A controller appears only once; the last one added is the top.
    if (std::find(presented_.begin(), presented_.end(), controller) == presented_.end()) presented_.push_back(controller);
}

void UIWindow::didDismiss(const UIViewController* controller) {
    // Matches by address, so the controller may already be partly destroyed.
    std::erase_if(presented_, [&](const auto& c) { return c.get() == controller; });
}

std::shared_ptr<UIViewController> UIWindow::topController() const {
    if (!presented_.empty()) return presented_.back();
    return rootViewController_;
}

void UIWindow::interfaceDidRotate(UIInterfaceOrientation from, UIInterfaceOrientation to) {
    // A snapshot of the root plus the presented controllers: the will and did calls bracket the
    // frame change, and only loaded full-screen presented views are resized.
    std::vector<std::shared_ptr<UIViewController>> controllers;
    if (rootViewController_) controllers.push_back(rootViewController_);
    controllers.insert(controllers.end(), presented_.begin(), presented_.end());
    for (auto& c : controllers) c->willRotateToInterfaceOrientation(to, 0);
    setFrame(UIScreen::mainScreen().bounds());
    for (auto& c : presented_) {
        if (c->isViewLoaded() && c->modalPresentationStyle() == UIModalPresentationStyle::FullScreen)
            c->view()->setFrame(bounds());
    }
    for (auto& c : controllers) c->didRotateFromInterfaceOrientation(from);
}

void UIWindow::deliverMemoryWarning() {
    // Root first, then presented controllers bottom to top; a copy, as with rotation.
    std::vector<std::shared_ptr<UIViewController>> controllers;
    if (rootViewController_) controllers.push_back(rootViewController_);
    controllers.insert(controllers.end(), presented_.begin(), presented_.end());
    for (auto& c : controllers) c->deliverMemoryWarning();
}

}  // namespace platform
