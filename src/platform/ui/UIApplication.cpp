/*
 * Keeps the one application object and drives its life cycle, URL handling, window list and
 * background-task table. Each life-cycle step moves `state_` between Active, Inactive and
 * Background, calls the matching delegate method if a delegate is set, then posts a notification
 * through `post`. `becomeActive` and `enterBackground` chain through the intermediate steps, so
 * every transition passes through Inactive. Windows, alerts and popovers are held as shared
 * pointers until `terminate` releases them in a fixed order. Only the background-task map is
 * locked, so it is the only part meant to be touched from other threads.
 */
#include "UIApplication.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIDevice.h"
#include "UIEvent.h"
#include "MFMailComposeViewController.h"
#include "UIMenuController.h"
#include "UIPasteboard.h"
#include "UIPopoverController.h"
#include "UIPrintInteractionController.h"
#include "UIScreen.h"
#include "UITouch.h"
#include "UIWebView.h"
#include "UIWindow.h"
#include "platform/BackgroundThreads.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace platform {

// Owns the single instance in a function-local static, built on first use; as a friend it can call
// the private constructor.
struct ApplicationAccess {
    static std::shared_ptr<UIApplication>& instance() {
        static std::shared_ptr<UIApplication> app(new UIApplication());
        return app;
    }
    // Destroys the current application and puts a new one in its place, so a reference taken
    // earlier from sharedApplication() must be fetched again afterwards.
    static void reset() { instance().reset(new UIApplication()); }
};

UIApplication& UIApplication::sharedApplication() { return *ApplicationAccess::instance(); }

// Rebuilds the application first, then puts each other shared singleton and web-view seam back to
// its default, ending with a screen scale of 1.0.
void UIApplication::resetForTesting() {
    uiAssertMainThread("UIApplication::resetForTesting");
    ApplicationAccess::reset();
    UIDevice::currentDevice().reset();
    UIMenuController::sharedMenuController().reset();
    UIPasteboard::resetForTesting();
    UIPrintInteractionController::resetForTesting();
    MFMailComposeViewController::resetForTesting();
    UIWebView::setNetworkLoader({});
    UIWebView::setDefaultScriptEvaluator({});
    UIScreen::mainScreen().setScale(1.0);
}

bool UIApplication::launch(const Value& options) {
    uiAssertMainThread("UIApplication::launch");
    // Launch always starts from Inactive, whatever state came before, so the becomeActive at the
    // end runs its delegate callback and notification.
    state_ = UIApplicationState::Inactive;
    bool launched = true;
    if (delegate_) launched = delegate_->didFinishLaunchingWithOptions(*this, options);
    post(UIApplicationDidFinishLaunchingNotification, options);
    // From 4.0 on the system hands a launch URL over by itself once the
    // delegate accepted the launch.
    const Value text = options[UIApplicationLaunchOptionsURLKey];
    if (launched && text.isString() && UIDevice::currentDevice().systemMajorVersion() >= 4) {
        if (auto url = URL::parse(text.asString()))
            deliverOpenURL(*url, options[UIApplicationLaunchOptionsSourceApplicationKey].toString());
    }
    // Runs even when the delegate answered false; only the hand-over of the launch URL depends on
    // that answer.
    becomeActive();
    return launched;
}

// The four-argument callback is tried first with an empty annotation; only when it answers nullopt
// (not implemented) does handleOpenURL get asked.
bool UIApplication::deliverOpenURL(const URL& url, const std::string& sourceApplication) {
    uiAssertMainThread("UIApplication::deliverOpenURL");
    if (!delegate_) return false;
    if (auto answer = delegate_->openURL(*this, url, sourceApplication, Value())) return *answer;
    if (auto answer = delegate_->handleOpenURL(*this, url)) return *answer;
    return false;
}

// Only leaves Active; from Inactive or Background this does nothing, so no duplicate callbacks or
// notifications go out.
void UIApplication::resignActive() {
    if (state_ != UIApplicationState::Active) return;
    state_ = UIApplicationState::Inactive;
    if (delegate_) delegate_->applicationWillResignActive(*this);
    post(UIApplicationWillResignActiveNotification);
}

void UIApplication::enterBackground() {
    // Leaving Active first means Active → Background produces both the resign and the background
    // callbacks, in that order.
    resignActive();
    if (state_ == UIApplicationState::Background) return;
    state_ = UIApplicationState::Background;
    if (delegate_) delegate_->applicationDidEnterBackground(*this);
    post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
    // Goes only as far as Inactive; becomeActive finishes the return.
    if (state_ != UIApplicationState::Background) return;
    state_ = UIApplicationState::Inactive;
    if (delegate_) delegate_->applicationWillEnterForeground(*this);
    post(UIApplicationWillEnterForegroundNotification);
}

void UIApplication::becomeActive() {
    uiAssertMainThread("UIApplication::becomeActive");
    // From Background this passes through enterForeground, so the sequence is
    // will-enter-foreground, then did-become-active.
    if (state_ == UIApplicationState::Background) enterForeground();
    if (state_ == UIApplicationState::Active) return;
    state_ = UIApplicationState::Active;
    if (delegate_) delegate_->applicationDidBecomeActive(*this);
    post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(UIApplicationWillTerminateNotification);
    // The work still under way on threads of the process's own (print
    // jobs, mail sends, conversions) is stopped and joined now, before main
    // returns: a thread left running would use statics while they are
    // destroyed.
    BackgroundThreads::stopAll();
    // The process ends after this: what the application shows and its
    // delegate go now, while every shared object of the process (cookies,
    // notifications, sessions, run loops) still lives, instead of in the
    // destruction of static objects in whatever order it takes. The alerts
    // and popovers first, then the windows with their screens, last the
    // delegate.
    auto alerts = std::move(shownAlerts_);
    // Each list is moved into a local and the member is cleared before the local is destroyed, so
    // a destructor that calls back into the application (alertDidHide, popoverDidHide, windows())
    // finds the member already empty and not a vector in mid-clear.
    auto popovers = std::move(shownPopovers_);
    shownAlerts_.clear();
    shownPopovers_.clear();
    alerts.clear();
    popovers.clear();
    auto windows = std::move(windows_);
    windows_.clear();
    // The key window and first responder are dropped before the local window list, so the last
    // strong reference to each window is the one in `windows`.
    keyWindow_.reset();
    firstResponder_.reset();
    windows.clear();
    auto delegate = std::move(delegate_);
    // The delegate is released last, after everything it might still refer to.
    delegate_.reset();
    delegate.reset();
}

void UIApplication::deliverSignificantTimeChange() { post(UIApplicationSignificantTimeChangeNotification); }

void UIApplication::setProtectedDataAvailable(bool available) {
    // Setting the current value again posts nothing; "will become unavailable" goes out while the
    // flag is still true, "did become available" after it is set.
    if (available == protectedDataAvailable_) return;
    if (!available) post(UIApplicationProtectedDataWillBecomeUnavailable);
    protectedDataAvailable_ = available;
    if (available) post(UIApplicationProtectedDataDidBecomeAvailable);
}

void UIApplication::post(const char* name, Value userInfo) {
    // The application itself is always the notification's object.
    NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

void UIApplication::deliverMemoryWarning() {
    uiAssertMainThread("UIApplication::deliverMemoryWarning");
    if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this);
    // Iterates a copy, so a window that adds or removes windows during its handler does not
    // invalidate the loop.
    auto windows = windows_;
    for (auto& w : windows) w->deliverMemoryWarning();
    post(UIApplicationDidReceiveMemoryWarningNotification);
}

bool UIApplication::canOpenURL(const URL& url) const {
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return !scheme.empty() && std::find(openableSchemes_.begin(), openableSchemes_.end(), scheme) != openableSchemes_.end();
}

void UIApplication::registerOpenableScheme(std::string scheme) {
    // Stored lowercased and only once, so registering "Foo" and then "foo" leaves one entry.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(openableSchemes_.begin(), openableSchemes_.end(), scheme) == openableSchemes_.end())
        openableSchemes_.push_back(std::move(scheme));
}

bool UIApplication::openURL(const URL& url) {
    uiAssertMainThread("UIApplication::openURL");
    bool can = canOpenURL(url);
    // Every call is recorded, including URLs that cannot be opened; the opener runs only for
    // openable ones.
    openedURLs_.push_back(url);
    log("openURL: {}{}", url.absoluteString(), can ? "" : " (no application opens it)");
    if (can && urlOpener_) urlOpener_(url);
    return can;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

void UIApplication::windowDidBecomeKey(const std::shared_ptr<UIWindow>& window) {
    addWindow(window);
    keyWindow_ = window;
}

void UIApplication::sendEvent(const UIEvent& event) {
    uiAssertMainThread("UIApplication::sendEvent");
    // Collects each distinct window in the order its first touch appears, so a window with several
    // touches gets the event once; touches with no window are skipped.
    std::vector<std::shared_ptr<UIWindow>> targets;
    for (auto& touch : event.allTouches()) {
        auto w = touch->window();
        if (w && std::find(targets.begin(), targets.end(), w) == targets.end()) targets.push_back(w);
    }
    for (auto& w : targets) w->sendEvent(event);
}

void UIApplication::alertDidShow(const std::shared_ptr<UIView>& alert) {
    // Shown once only; a repeated show keeps the alert's original place in the oldest-first order.
    if (std::find(shownAlerts_.begin(), shownAlerts_.end(), alert) == shownAlerts_.end()) shownAlerts_.push_back(alert);
}

void UIApplication::alertDidHide(const UIView* alert) {
    // Matched by raw pointer, so the caller may pass a view it no longer owns.
    std::erase_if(shownAlerts_, [&](const auto& a) { return a.get() == alert; });
}

void UIApplication::popoverDidShow(const std::shared_ptr<UIPopoverController>& popover) {
    if (std::find(shownPopovers_.begin(), shownPopovers_.end(), popover) == shownPopovers_.end())
        shownPopovers_.push_back(popover);
}

void UIApplication::popoverDidHide(const UIPopoverController* popover) {
    std::erase_if(shownPopovers_, [&](const auto& p) { return p.get() == popover; });
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation) {
    uiAssertMainThread("UIApplication::setStatusBarOrientation");
    // Setting the current orientation posts nothing and rotates no window.
    if (orientation == statusBarOrientation_) return;
    auto old = statusBarOrientation_;
    auto info = [](UIInterfaceOrientation o) {
        // The orientation goes out as its integer value, e.g. LandscapeLeft as 4.
        return Value::dictionary({{UIApplicationStatusBarOrientationUserInfoKey, static_cast<std::int64_t>(o)}});
    };
    // The "will" notifications go out before the field changes, so observers still read the old
    // orientation; windows rotate after the change, then the "did" pair follows.
    post(UIApplicationWillChangeStatusBarOrientationNotification, info(orientation));
    post(UIApplicationWillChangeStatusBarFrameNotification);
    statusBarOrientation_ = orientation;
    auto windows = windows_;
    for (auto& w : windows) w->interfaceDidRotate(old, orientation);
    post(UIApplicationDidChangeStatusBarOrientationNotification, info(old));
    post(UIApplicationDidChangeStatusBarFrameNotification);
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    std::lock_guard lock(backgroundTasksMutex_);
    // Numbering starts at 1, so the first identifiers handed out are never UIBackgroundTaskInvalid
    // (0).
    UIBackgroundTaskIdentifier id = nextTask_++;
    backgroundTasks_[id] = std::move(handler);
    return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    std::lock_guard lock(backgroundTasksMutex_);
    // An unknown or already ended identifier erases nothing.
    backgroundTasks_.erase(identifier);
}

std::size_t UIApplication::backgroundTaskCount() const {
    std::lock_guard lock(backgroundTasksMutex_);
    return backgroundTasks_.size();
}

std::size_t UIApplication::expireBackgroundTasksForTesting() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(backgroundTasksMutex_);
        // Handlers are copied, not moved, so the tasks stay registered until their handlers end
        // them; tasks without a handler are skipped and not counted.
        for (auto& [id, handler] : backgroundTasks_)
            if (handler) handlers.push_back(handler);
    }
    // Outside the lock: a handler ends its task.
    for (auto& handler : handlers) handler();
    return handlers.size();
}

}  // namespace platform
