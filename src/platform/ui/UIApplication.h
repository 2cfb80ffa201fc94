#pragma once

// The application object: its delegate and the launch, activation and
// open-URL callbacks, the key window, the first responder, the alerts and
// sheets on screen, the status bar (orientation, network activity
// indicator) and background tasks.
//
// There is one application per process, sharedApplication(). Tests start
// from a clean toolkit with UIApplication::resetForTesting().
//
// Every change of the application's life also goes out as a notification
// on the default NotificationCenter (object: the application), after the
// delegate heard of it, on the thread that made the change: launch,
// becoming active, resigning, background, foreground, termination, memory
// warning, significant time change, protected data, and the status bar's
// orientation and frame (the will/did pair around a turn; userInfo's
// UIApplicationStatusBarOrientationUserInfoKey holds the new orientation
// in the "will" notification and the old one in the "did" one).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "UIResponder.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

class UIApplication;
class UIWindow;
class UIView;
class UIEvent;
class UIPopoverController;

enum class UIInterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 4, LandscapeRight = 3 };
inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientation::LandscapeLeft || o == UIInterfaceOrientation::LandscapeRight;
}
inline bool UIInterfaceOrientationIsPortrait(UIInterfaceOrientation o) { return !UIInterfaceOrientationIsLandscape(o); }

// Orientation masks (supportedInterfaceOrientations).
inline constexpr unsigned UIInterfaceOrientationMaskPortrait = 1u << 1;
inline constexpr unsigned UIInterfaceOrientationMaskLandscapeLeft = 1u << 4;
inline constexpr unsigned UIInterfaceOrientationMaskLandscapeRight = 1u << 3;
inline constexpr unsigned UIInterfaceOrientationMaskPortraitUpsideDown = 1u << 2;
inline constexpr unsigned UIInterfaceOrientationMaskAll = 30;

enum class UIApplicationState { Active, Inactive, Background };

// The application's notifications.
inline constexpr const char* UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIApplicationSignificantTimeChangeNotification = "UIApplicationSignificantTimeChangeNotification";
inline constexpr const char* UIApplicationProtectedDataWillBecomeUnavailable = "UIApplicationProtectedDataWillBecomeUnavailable";
inline constexpr const char* UIApplicationProtectedDataDidBecomeAvailable = "UIApplicationProtectedDataDidBecomeAvailable";
inline constexpr const char* UIApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationWillChangeStatusBarFrameNotification =
    "UIApplicationWillChangeStatusBarFrameNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarFrameNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";
inline constexpr const char* UIApplicationStatusBarOrientationUserInfoKey = "UIApplicationStatusBarOrientationUserInfoKey";

using UIBackgroundTaskIdentifier = std::uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

// The launch option that carries a URL handed over at start-up.
inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* UIApplicationLaunchOptionsSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

    // application:didFinishLaunchingWithOptions:. `options` is a dictionary
    // (UIApplicationLaunchOptionsURLKey holds the URL's text).
    virtual bool didFinishLaunchingWithOptions(UIApplication&, const Value& options) { return true; }
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
    // application:handleOpenURL:. Empty: the delegate does not implement it.
    virtual std::optional<bool> handleOpenURL(UIApplication&, const URL& url) { return std::nullopt; }
    // application:openURL:sourceApplication:annotation:. Empty: not implemented.
    virtual std::optional<bool> openURL(UIApplication&, const URL& url, const std::string& sourceApplication,
                                        const Value& annotation) {
        return std::nullopt;
    }
    // The delegate's window, when it has one.
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

class UIApplication : public UIResponder {
public:
    static UIApplication& sharedApplication();
    // A fresh application, device, pasteboard, print/mail settings and web
    // view seams, for tests. Windows, alerts and popovers of the old
    // application are dropped.
    static void resetForTesting();

    // The delegate. The application keeps it for its whole life (the
    // process entry makes it and hands it over).
    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // Start-up as the platform runs it: didFinishLaunchingWithOptions, then,
    // on systems from 4.0 on when launching answered true, the launch URL
    // through the open-URL callback, then the application becomes active.
    // Answers what didFinishLaunchingWithOptions answered.
    bool launch(const Value& options = Value::dictionary());
    // Another application hands over a URL: openURL:sourceApplication:
    // annotation: when the delegate has it, else handleOpenURL:. Answers the
    // delegate's answer; false when it implements neither.
    bool deliverOpenURL(const URL& url, const std::string& sourceApplication = {});
    // The user leaves and comes back (resign, background; foreground, active).
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    // The process ends: applicationWillTerminate, the notification, then the
    // work of the background threads is stopped and joined
    // (BackgroundThreads::stopAll), then the application lets go of its
    // alerts, popovers, windows (and so every screen) and its delegate, so
    // that their destructors run while every shared object of the process
    // still lives.
    void terminate();
    void deliverMemoryWarning();
    // The day changed, or the time zone, or the clock was set.
    void deliverSignificantTimeChange();
    // The device locks (false: protected files can no longer be read) or
    // unlocks (true).
    void setProtectedDataAvailable(bool available);
    bool isProtectedDataAvailable() const { return protectedDataAvailable_; }
    UIApplicationState applicationState() const { return state_; }

    // URLs given to the system. canOpenURL answers true for http, https and
    // mailto and for schemes registered with registerOpenableScheme.
    // openURL records the URL, calls the opener when one is installed, and
    // answers canOpenURL.
    bool openURL(const URL& url);
    bool canOpenURL(const URL& url) const;
    void registerOpenableScheme(std::string scheme);
    const std::vector<URL>& openedURLs() const { return openedURLs_; }
    void setURLOpener(std::function<void(const URL& url)> opener) { urlOpener_ = std::move(opener); }

    // Windows.
    std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_; }
    const std::vector<std::shared_ptr<UIWindow>>& windows() const { return windows_; }
    void windowDidBecomeKey(const std::shared_ptr<UIWindow>& window);
    // Touch events go to the window of their touches.
    void sendEvent(const UIEvent& event);

    // The first responder (nullptr when none).
    std::shared_ptr<UIResponder> firstResponder() const { return firstResponder_.lock(); }
    void setFirstResponder(const std::shared_ptr<UIResponder>& responder) { firstResponder_ = responder; }

    // Alerts and action sheets on screen, oldest first. The oldest one is
    // the one a person sees and answers; the next comes up when it goes.
    const std::vector<std::shared_ptr<UIView>>& shownAlerts() const { return shownAlerts_; }
    void alertDidShow(const std::shared_ptr<UIView>& alert);
    void alertDidHide(const UIView* alert);
    // Popovers on screen.
    const std::vector<std::shared_ptr<UIPopoverController>>& shownPopovers() const { return shownPopovers_; }
    void popoverDidShow(const std::shared_ptr<UIPopoverController>& popover);
    void popoverDidHide(const UIPopoverController* popover);

    // Status bar.
    UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // Turns the interface: windows take the new screen size and their view
    // controllers hear of the rotation.
    void setStatusBarOrientation(UIInterfaceOrientation orientation);
    bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_ = visible; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

    // Background tasks: the system lets work finish after the application
    // leaves the screen. Here the tasks are only counted. Any thread (the
    // network libraries begin and end them on their own threads).
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    std::size_t backgroundTaskCount() const;
    // Tests: the system's time for background work runs out. Every task
    // begun so far has its expiration handler called, on the calling thread,
    // as the system does; the handlers are expected to end their tasks.
    // Answers how many handlers ran.
    std::size_t expireBackgroundTasksForTesting();

    std::shared_ptr<UIResponder> nextResponder() const override { return nullptr; }

private:
    UIApplication() = default;
    friend struct ApplicationAccess;
    void addWindow(const std::shared_ptr<UIWindow>& window);
    void post(const char* name, Value userInfo = Value());

    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationState::Inactive;
    std::shared_ptr<UIWindow> keyWindow_;
    std::vector<std::shared_ptr<UIWindow>> windows_;
    std::weak_ptr<UIResponder> firstResponder_;
    std::vector<std::shared_ptr<UIView>> shownAlerts_;
    std::vector<std::shared_ptr<UIPopoverController>> shownPopovers_;
    UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientation::Portrait;
    bool networkActivityIndicatorVisible_ = false;
    bool idleTimerDisabled_ = false;
    bool protectedDataAvailable_ = true;
    std::vector<URL> openedURLs_;
    std::vector<std::string> openableSchemes_{"http", "https", "mailto"};
    std::function<void(const URL&)> urlOpener_;
    mutable std::mutex backgroundTasksMutex_;
    std::map<UIBackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
    UIBackgroundTaskIdentifier nextTask_ = 1;
};

}  // namespace platform
