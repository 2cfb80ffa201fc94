#pragma once

// Tells its delegate whenever any screen of the application has appeared or
// disappeared, through the toolkit's process-wide appearance observers
// (called after the screen's own viewDidAppear / viewDidDisappear).
//
// One shared instance. startTracking installs the observer once (a second
// start changes nothing); stopTracking removes it. Screens whose exact type
// is on the black list are not reported; screens of types derived from a
// black-listed type still are. A screen is named by its demangled dynamic
// type ("app::SettingsScreen").
//
// The delegate is not owned: whoever sets it clears it before it goes.
// Observers run on the main thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>

#include "platform/ui/UIViewController.h"

class CLSAnalyticsViewControllerTrackingController;

class CLSAnalyticsViewControllerTrackingDelegate {
public:
    virtual ~CLSAnalyticsViewControllerTrackingDelegate() = default;
    virtual void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController&) = 0;
    virtual void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController&) = 0;
};

class CLSAnalyticsViewControllerTrackingController {
public:
    static CLSAnalyticsViewControllerTrackingController& sharedInstance();

    CLSAnalyticsViewControllerTrackingDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(CLSAnalyticsViewControllerTrackingDelegate* delegate) { delegate_ = delegate; }

    void startTracking();
    void stopTracking();
    bool isTracking() const;

    void addBlackListViewControllerClass(std::type_index type);
    void removeBlackListViewControllerClass(std::type_index type);
    bool isBlacklistedViewControllerClass(std::type_index type) const;
    template <typename Screen>
    void addBlackListViewControllerClass() {
        addBlackListViewControllerClass(std::type_index(typeid(Screen)));
    }
    bool shouldLogViewController(const platform::UIViewController& controller) const;

    // The demangled name of the screen's dynamic type; none when it cannot
    // be demangled.
    static std::optional<std::string> classNameOfViewController(const platform::UIViewController& controller);

    CLSAnalyticsViewControllerTrackingController() = default;
    ~CLSAnalyticsViewControllerTrackingController();

private:
    void screenDidChange(platform::UIViewController& controller, bool appeared);

    mutable std::mutex mutex_;
    std::optional<platform::UIViewController::AppearanceObserverId> observer_;
    std::set<std::type_index> blackList_;
    std::atomic<CLSAnalyticsViewControllerTrackingDelegate*> delegate_{nullptr};
};
