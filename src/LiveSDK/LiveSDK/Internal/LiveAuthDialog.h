#pragma once

// The sign-in dialog: a web view on the service's authorize page, with a
// back button (the back-arrow image of LiveSDK.bundle) in the navigation
// bar. It tells its delegate when a navigation reaches the redirect URI:
// the same scheme, host, port and path as the end URL (not a text prefix,
// which "https://login.host/oauth20_desktop.srf.evil.example/" would pass).
// The load goes on after that; the caller dismisses the dialog.
//
// Cancelled loads (NSURLErrorDomain -999) and frame loads interrupted by a
// policy change (WebKitErrorDomain 102) are not failures. canDismiss turns
// true once the dialog has appeared; the delegate hears when it disappears.

#include <memory>
#include <string>

#include "platform/URL.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

class LiveAuthDialogDelegate {
public:
    virtual ~LiveAuthDialogDelegate() = default;
    virtual void authDialogCompletedWithResponse(const platform::URL& url) = 0;
    virtual void authDialogFailedWithError(const platform::Error& error) = 0;
    virtual void authDialogCanceled() = 0;
    virtual void authDialogDisappeared() = 0;
};

class LiveAuthDialog : public platform::UIViewController, public platform::UIWebViewDelegate {
public:
    LiveAuthDialog(platform::URL startUrl, std::string endUrl, std::weak_ptr<LiveAuthDialogDelegate> delegate);
    ~LiveAuthDialog() override;

    bool canDismiss() const { return canDismiss_; }
    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }
    std::shared_ptr<platform::UIButton> backButton() const { return backButton_; }
    void setDelegate(std::weak_ptr<LiveAuthDialogDelegate> delegate) { delegate_ = std::move(delegate); }
    // True when the URL is the end URL (scheme, host, port and path).
    bool isEndUrl(const platform::URL& url) const;

    // The back button's action.
    void dismissView();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation orientation) override;

    std::optional<bool> shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                                   platform::UIWebViewNavigationType type) override;
    void didFailLoadWithError(platform::UIWebView& webView, const platform::Error& error) override;

private:
    platform::URL startUrl_;
    std::string endUrl_;
    bool canDismiss_ = false;
    std::shared_ptr<platform::UIWebView> webView_;
    std::shared_ptr<platform::UIButton> backButton_;
    std::weak_ptr<LiveAuthDialogDelegate> delegate_;
};
