#pragma once

// The Box sign-in screen: a web view on the service's authorization page
// that lets the user sign in (company single-sign-on pages included) and
// catches the redirect back to the client's redirect URI. It does not read
// the code: it hands the redirect request to its delegate, which passes the
// URL to BoxOAuth2Session::performAuthorizationCodeGrantWithReceivedURL().
//
// Every page goes through the screen's own fetch first (URLConnection), so
// that the screen sees what the web view would not show: a server asking for
// an HTTP login (a prompt for user name and password, only over https; the
// credential answers that one challenge and is never stored; a second
// refusal ends with "Unable to log in ...") and an untrusted server (TLS is
// always verified: the fetch fails and the screen says the SSO server is
// untrusted; no one can accept such a certificate). The fetched page is
// then shown in the web view with its MIME type, text encoding and URL; the
// web view's own request for it goes straight through, and the next
// navigation is fetched by the screen again. A redirect to the redirect URI
// reaches the delegate whether the web view or the screen's fetch sees it.
//
// The screen leaves the shared cookie store as it found it: the cookies and
// the accept policy at creation come back when the screen goes away (cookies
// set during sign-in are deleted, changed or deleted ones restored), while
// it lives every cookie is accepted.
//
// Main thread only, as every screen.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/URL.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLAuthenticationChallenge.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

class BoxAuthorizationViewController;

class BoxAuthorizationViewControllerDelegate {
public:
    virtual ~BoxAuthorizationViewControllerDelegate() = default;
    // A page starts loading (the host shows its activity indicator).
    virtual void authorizationViewControllerDidStartLoading(BoxAuthorizationViewController& controller) = 0;
    // A page finished or failed (the host hides the indicator).
    virtual void authorizationViewControllerDidFinishLoading(BoxAuthorizationViewController& controller) = 0;
    // The user tapped Cancel (the host dismisses the screen).
    virtual void authorizationViewControllerDidCancel(BoxAuthorizationViewController& controller) {}
    // The redirect URI is about to load: the delegate completes the sign-in
    // with the request's URL and answers whether the web view should still
    // load it. Empty: not implemented (the answer is yes).
    virtual std::optional<bool> shouldLoadReceivedOAuth2RedirectRequest(BoxAuthorizationViewController& controller,
                                                                        const platform::URLRequest& request) {
        return std::nullopt;
    }
};

// Alert tags.
inline constexpr std::int64_t BoxAuthorizationLoginAlertTag = 2;

class BoxAuthorizationViewController : public platform::UIViewController,
                                       public platform::UIWebViewDelegate,
                                       public platform::UIAlertViewDelegate {
public:
    // initWithAuthorizationURL:redirectURI:. Records the shared cookie
    // store's cookies and accept policy.
    static std::shared_ptr<BoxAuthorizationViewController> create(platform::URL authorizationURL,
                                                                  std::string redirectURI);
    ~BoxAuthorizationViewController() override;

    std::shared_ptr<BoxAuthorizationViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<BoxAuthorizationViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const platform::URL& authorizationURL() const { return authorizationURL_; }
    const std::string& redirectURIString() const { return redirectURIString_; }
    bool connectionIsTrusted() const { return connectionIsTrusted_; }
    bool hasLoadedLoginPage() const { return hasLoadedLoginPage_; }
    // The screen's fetch under way, if any.
    const std::shared_ptr<platform::URLConnection>& connection() const { return connection_; }
    const std::vector<platform::HTTPCookie>& preexistingCookies() const { return preexistingCookies_; }
    platform::HTTPCookieAcceptPolicy preexistingCookiePolicy() const { return preexistingCookiePolicy_; }
    // The web view (made by loadView).
    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }
    // The alert shown last (tests and the console read it).
    std::shared_ptr<platform::UIAlertView> alertView() const { return alert_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // cancel: (the Cancel button).
    void cancel();
    // Deletes every cookie of the shared store that was not there when the
    // screen was made, and puts back those that changed or went away.
    void clearCookies();

    // Web view delegate.
    std::optional<bool> shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                                   platform::UIWebViewNavigationType type) override;
    void webViewDidFinishLoad(platform::UIWebView& webView) override;
    void didFailLoadWithError(platform::UIWebView& webView, const platform::Error& error) override;

    // Alert delegate.
    void clickedButtonAtIndex(platform::UIAlertView& alertView, std::int64_t buttonIndex) override;

private:
    class Fetch;
    friend class Fetch;

    BoxAuthorizationViewController(platform::URL authorizationURL, std::string redirectURI);

    bool isRedirectRequest(const platform::URLRequest& request) const;
    // Steps shared by the web view and the fetch: the start callback, then
    // the delegate's answer for a redirect request.
    bool routeRedirect(const platform::URLRequest& request);

    // The screen's fetch (connection delegate).
    std::optional<platform::URLRequest> fetchWillSendRequest(platform::URLConnection& connection,
                                                             platform::URLRequest proposal);
    bool fetchReceivedChallenge(platform::URLConnection& connection,
                                const platform::URLAuthenticationChallenge& challenge);
    void fetchReceivedResponse(const platform::HTTPURLResponse& response);
    void fetchReceivedData(const platform::Data& data);
    void fetchFinished();
    void fetchFailed(const platform::Error& error);
    void endFetch();

    void showAlert(const std::string& title, const std::string& message, std::vector<std::string> others = {},
                   std::int64_t tag = 0, platform::UIAlertViewStyle style = platform::UIAlertViewStyle::Default);
    void finishLoading();

    std::weak_ptr<BoxAuthorizationViewControllerDelegate> delegate_;
    platform::URL authorizationURL_;
    std::string redirectURIString_;
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<platform::HTTPURLResponse> connectionResponse_;
    platform::Data connectionData_;
    std::optional<platform::URLAuthenticationChallenge> authenticationChallenge_;
    bool connectionIsTrusted_ = false;
    bool hasLoadedLoginPage_ = false;
    // The screen is showing a failure's description as a page of its own.
    bool showingErrorPage_ = false;
    std::vector<platform::HTTPCookie> preexistingCookies_;
    platform::HTTPCookieAcceptPolicy preexistingCookiePolicy_ = platform::HTTPCookieAcceptPolicy::Always;
    std::shared_ptr<platform::UIWebView> webView_;
    std::shared_ptr<platform::UIAlertView> alert_;
};
