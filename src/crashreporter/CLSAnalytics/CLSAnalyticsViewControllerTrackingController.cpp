/*
 * A single tracker registers one appearance observer with the toolkit and forwards each screen
 * change to its delegate, unless the screen's exact type is on the black list. A mutex guards the
 * observer id and the black list. The delegate pointer is atomic and is read and written without
 * that lock. Screen names come from demangling the screen's typeid name.
 */
#include "CLSAnalyticsViewControllerTrackingController.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

CLSAnalyticsViewControllerTrackingController& CLSAnalyticsViewControllerTrackingController::sharedInstance() {
    // Lives as long as the process: the observer may run until exit.
    static auto* shared = new CLSAnalyticsViewControllerTrackingController;
    return *shared;
}

// Removes the observer so that no callback keeps the captured this pointer after destruction. The
// shared instance is never destroyed, so it tracks until stopTracking is called.
CLSAnalyticsViewControllerTrackingController::~CLSAnalyticsViewControllerTrackingController() { stopTracking(); }

void CLSAnalyticsViewControllerTrackingController::startTracking() {
    std::lock_guard lock(mutex_);
    // A second start returns early, so no second observer is registered.
    if (observer_) return;
    observer_ = platform::UIViewController::addAppearanceObserver(
        [this](platform::UIViewController& controller, bool appeared) { screenDidChange(controller, appeared); });
}

void CLSAnalyticsViewControllerTrackingController::stopTracking() {
    std::lock_guard lock(mutex_);
    if (!observer_) return;
    // The stored id is needed here; clearing it afterwards lets a later startTracking register
    // again.
    platform::UIViewController::removeAppearanceObserver(*observer_);
    observer_.reset();
}

bool CLSAnalyticsViewControllerTrackingController::isTracking() const {
    std::lock_guard lock(mutex_);
    return observer_.has_value();
}

void CLSAnalyticsViewControllerTrackingController::addBlackListViewControllerClass(std::type_index type) {
    std::lock_guard lock(mutex_);
    blackList_.insert(type);
}

void CLSAnalyticsViewControllerTrackingController::removeBlackListViewControllerClass(std::type_index type) {
    std::lock_guard lock(mutex_);
    blackList_.erase(type);
}

bool CLSAnalyticsViewControllerTrackingController::isBlacklistedViewControllerClass(std::type_index type) const {
    std::lock_guard lock(mutex_);
    return blackList_.contains(type);
}

bool CLSAnalyticsViewControllerTrackingController::shouldLogViewController(
    const platform::UIViewController& controller) const {
    // Looks up the typeid of the object itself, so only the exact type matches a black-list entry
    // and derived types are not matched.
    return !isBlacklistedViewControllerClass(std::type_index(typeid(controller)));
}

std::optional<std::string> CLSAnalyticsViewControllerTrackingController::classNameOfViewController(
    const platform::UIViewController& controller) {
    int status = 0;
    // On success __cxa_demangle returns a malloc'd buffer and sets status to 0. The buffer is
    // freed on every path, and freeing a null pointer does nothing.
    char* name = abi::__cxa_demangle(typeid(controller).name(), nullptr, nullptr, &status);
    if (status != 0 || !name) {
        std::free(name);
        return std::nullopt;
    }
    std::string text(name);
    std::free(name);
    return text;
}

void CLSAnalyticsViewControllerTrackingController::screenDidChange(platform::UIViewController& controller,
                                                                   bool appeared) {
    // The black list is checked first, then the delegate is loaded once. A delegate cleared
    // concurrently is therefore either called or skipped, never read twice.
    if (!shouldLogViewController(controller)) return;
    CLSAnalyticsViewControllerTrackingDelegate* d = delegate_.load();
    if (!d) return;
    if (appeared) {
        d->viewControllerTrackingControllerDidDetectAppearanceOfViewController(*this, controller);
    } else {
        d->viewControllerTrackingControllerDidDetectDisappearanceOfViewController(*this, controller);
    }
}
