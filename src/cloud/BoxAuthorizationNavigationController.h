#pragma once

// The navigation controller that carries the Box library's sign-in screen
// (BoxAuthorizationViewController) when the Box browser presents it as a
// form sheet, and the sign-in screen's delegate: a gray spinner in the
// middle of the navigation bar while a page loads, Cancel dismisses the
// sheet, and the redirect back to the application is handed to the shared
// Box session's code grant instead of being loaded.
//
// While a page loads (the spinner turns), and from the caught redirect
// until the session has told the result (the
// notification "BoxOAuth2SessionDidBecomeAuthenticated" or
// "BoxOAuth2SessionDidReceiveAuthenticationError", whose handlers the
// browser runs on the main run loop) a BackgroundActivity is under way, so
// that whoever waits for the application to settle sees the outcome.
//
// Main thread only.

#include <memory>
#include <optional>

#include "BoxSDK/BoxAuthorizationViewController.h"
#include "platform/BackgroundActivity.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UINavigationController.h"

class BoxAuthorizationNavigationController : public platform::UINavigationController,
                                             public BoxAuthorizationViewControllerDelegate {
public:
    // A sheet with the sign-in screen as its root, which it becomes the
    // delegate of.
    static std::shared_ptr<BoxAuthorizationNavigationController> withAuthorizationViewController(
        const std::shared_ptr<BoxAuthorizationViewController>& screen);

    // The spinner (made on first use; none after a page finished).
    const std::shared_ptr<platform::UIActivityIndicatorView>& activityView() const { return activityView_; }

    void authorizationViewControllerDidStartLoading(BoxAuthorizationViewController& controller) override;
    void authorizationViewControllerDidFinishLoading(BoxAuthorizationViewController& controller) override;
    void authorizationViewControllerDidCancel(BoxAuthorizationViewController& controller) override;
    std::optional<bool> shouldLoadReceivedOAuth2RedirectRequest(BoxAuthorizationViewController& controller,
                                                                const platform::URLRequest& request) override;

private:
    std::shared_ptr<platform::UIActivityIndicatorView> activityView_;
    std::unique_ptr<platform::BackgroundActivity> loading_;
};
