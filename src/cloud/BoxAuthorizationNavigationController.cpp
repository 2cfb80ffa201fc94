/*
 * Carries the Box sign-in screen in a navigation container and acts as its delegate. Page loads
 * bring a centered spinner into the navigation bar and a BackgroundActivity; the caught redirect
 * goes to the shared session's code grant, and a second activity, held by notification observers,
 * lasts until the session reports success or failure.
 */
#include "BoxAuthorizationNavigationController.h"

#include <algorithm>
#include <string>

#include "BoxSDK/BoxSDK.h"
#include "platform/BackgroundActivity.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/UINavigationBar.h"

using namespace platform;

namespace {

// Keeps a sign-in's activity until the session reports it. The handlers of
// the browser were registered before these observers, so the work they
// post to the main run loop is there before the activity ends.
void holdActivityUntilSessionReports(const void* session) {
    // Shared by both observers and every task they post; `ended` makes the second notification, or
    // a repeat, do nothing.
    struct Watch {
        std::unique_ptr<BackgroundActivity> activity = std::make_unique<BackgroundActivity>("Box sign-in");
        bool ended = false;
    };
    auto watch = std::make_shared<Watch>();
    auto end = [watch](const Notification&) {
        // The end is posted rather than run, so it happens on the main thread whichever thread
        // sends the notification.
        RunLoop::main().post([watch] {
            if (watch->ended) return;
            watch->ended = true;
            // The watch's address is the token of both registrations, so one call removes both
            // observers at once.
            NotificationCenter::defaultCenter().removeObserver(watch.get());
            watch->activity.reset();
        });
    };
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(std::string(BoxOAuth2SessionDidBecomeAuthenticatedNotification), session, end, watch.get());
    // Both observers listen only to this session's notifications and are added before the grant
    // starts.
    center.addObserver(std::string(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification), session, end, watch.get());
}

}  // namespace

std::shared_ptr<BoxAuthorizationNavigationController> BoxAuthorizationNavigationController::withAuthorizationViewController(
    const std::shared_ptr<BoxAuthorizationViewController>& screen) {
    auto navigation = std::make_shared<BoxAuthorizationNavigationController>();
    navigation->setViewControllers({screen});
    screen->setDelegate(navigation->sharedAs<BoxAuthorizationViewControllerDelegate>());
    return navigation;
}

void BoxAuthorizationNavigationController::authorizationViewControllerDidStartLoading(BoxAuthorizationViewController&) {
    // Repeated start callbacks keep the first activity; only a finish ends it.
    if (!loading_) loading_ = std::make_unique<BackgroundActivity>("Box sign-in page");
    // A spinner already turning is left where it is.
    if (activityView_ && activityView_->isAnimating()) return;
    if (!activityView_) {
        activityView_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
        activityView_->setHidesWhenStopped(true);
        activityView_->stopAnimating();
    }
    auto bar = navigationBar();
    CGRect barBounds = bar->bounds();
    CGRect frame = activityView_->frame();
    // Centers the spinner in the bar: a 320×44 bar and a 20×20 spinner give an origin of (150,
    // 12); a bar smaller than the spinner clamps to 0.
    frame.origin.x = std::max(0.0, (barBounds.size.width - frame.size.width) / 2);
    frame.origin.y = std::max(0.0, (barBounds.size.height - frame.size.height) / 2);
    activityView_->setFrame(frame);
    bar->addSubview(activityView_);
    activityView_->startAnimating();
}

void BoxAuthorizationNavigationController::authorizationViewControllerDidFinishLoading(BoxAuthorizationViewController&) {
    // The spinner is dropped as well as stopped, so the next load makes a fresh one.
    loading_.reset();
    if (!activityView_) return;
    activityView_->stopAnimating();
    activityView_->removeFromSuperview();
    activityView_.reset();
}

void BoxAuthorizationNavigationController::authorizationViewControllerDidCancel(BoxAuthorizationViewController&) {
    // With no presenting controller, Cancel does nothing.
    if (auto presenting = presentingViewController()) presenting->dismissViewControllerAnimated(true);
}

std::optional<bool> BoxAuthorizationNavigationController::shouldLoadReceivedOAuth2RedirectRequest(
    BoxAuthorizationViewController&, const URLRequest& request) {
    const auto& session = BoxSDK::sharedSDK().OAuth2Session();
    // Registered before the grant call, so a result reported during that call is still caught.
    holdActivityUntilSessionReports(session.get());
    session->performAuthorizationCodeGrantWithReceivedURL(request.url());
    // False tells the sign-in screen not to load the redirect itself.
    return false;
}
