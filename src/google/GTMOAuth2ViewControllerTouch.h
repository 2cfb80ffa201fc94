#pragma once

// The screen on which a person signs in to a Google account: a web view that
// shows the authorization page of a GTMOAuth2SignIn, with back and forward
// buttons in the navigation bar. It passes the web view's events to the
// sign-in and, at the end, keeps the tokens in the keychain under the item
// name (or removes the item when the result cannot authorize) and reports
// once to its delegate's finished selector or its completion block.
//
// Its class operations restore a saved authentication from the keychain,
// save one, remove the item and revoke a Google account's tokens.
//
// The sign-in class (signInClass(), GTMOAuth2SignInClass::standard() unless
// setSignInClass() replaced it, for every screen made afterwards) makes
// each screen's sign-in and gives the endpoints, the standard
// authentication and the revocation that these operations use.
//
// The keychain item is a generic password named by GTMOAuth2Keychain
// (service = item name, account "OAuth") holding the authentication's
// persistence string, which never holds an access token beside a refresh
// token. While a page of the flow loads the screen counts as work under
// way (a BackgroundActivity): a console or a test that waits for quiet sees
// the page, or the sign-in that its answer ends (GTMOAuth2SignIn carries on
// from there). Main thread only.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "GTMOAuth2Authentication.h"
#include "GTMOAuth2SignIn.h"
#include "platform/BackgroundActivity.h"
#include "platform/URL.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

// Notifications (object: the screen).
inline constexpr const char* kGTMOAuth2WebViewStartedLoading = "kGTMOAuth2WebViewStartedLoading";
inline constexpr const char* kGTMOAuth2WebViewStoppedLoading = "kGTMOAuth2WebViewStoppedLoading";
// userInfo: the web view (its address as an integer) and the kind of stop.
inline constexpr std::string_view kGTMOAuth2WebViewKey = "kGTMOAuth2WebViewKey";
inline constexpr std::string_view kGTMOAuth2WebViewStopKindKey = "kGTMOAuth2WebViewStopKindKey";
inline constexpr std::string_view kGTMOAuth2WebViewFinished = "finished";
inline constexpr std::string_view kGTMOAuth2WebViewFailed = "failed";
inline constexpr std::string_view kGTMOAuth2WebViewCancelled = "cancelled";

class GTMOAuth2ViewControllerTouch : public platform::UIViewController, public platform::UIWebViewDelegate {
public:
    using Error = platform::Error;
    using MaybeError = std::optional<Error>;
    using Auth = std::shared_ptr<GTMOAuth2Authentication>;
    using Delegate = std::shared_ptr<void>;
    // viewController:finishedWithAuth:error:
    using FinishedSelector = std::function<void(GTMOAuth2ViewControllerTouch& screen, const Auth& auth,
                                                const MaybeError& error)>;
    using CompletionHandler = FinishedSelector;
    using PopViewBlock = std::function<void()>;

    // The device clock at or before this moment (2011-01-01 UTC) cannot be
    // right: the page would refuse the sign-in, so the clock page shows.
    static constexpr double kEarliestPlausibleClock = 1293840000.0;

    // initWithScope:clientID:clientSecret:keychainItemName:...
    static std::shared_ptr<GTMOAuth2ViewControllerTouch> controllerWithScope(
        const std::string& scope, const std::string& clientID, const std::string& clientSecret,
        const std::string& keychainItemName, Delegate delegate, FinishedSelector finishedSelector);
    static std::shared_ptr<GTMOAuth2ViewControllerTouch> controllerWithScope(
        const std::string& scope, const std::string& clientID, const std::string& clientSecret,
        const std::string& keychainItemName, CompletionHandler handler);
    // initWithAuthentication:authorizationURL:keychainItemName:...
    static std::shared_ptr<GTMOAuth2ViewControllerTouch> controllerWithAuthentication(
        Auth auth, const platform::URL& authorizationURL, const std::string& keychainItemName, Delegate delegate,
        FinishedSelector finishedSelector);
    static std::shared_ptr<GTMOAuth2ViewControllerTouch> controllerWithAuthentication(
        Auth auth, const platform::URL& authorizationURL, const std::string& keychainItemName,
        CompletionHandler handler);
    ~GTMOAuth2ViewControllerTouch() override;

    // ---- the sign-in class (any thread); nullptr restores the standard one
    static std::shared_ptr<const GTMOAuth2SignInClass> signInClass();
    static void setSignInClass(std::shared_ptr<const GTMOAuth2SignInClass> signInClass);

    // ---- the keychain
    static Auth authForGoogleFromKeychainForName(const std::string& keychainItemName, const std::string& clientID,
                                                 const std::string& clientSecret);
    static bool authorizeFromKeychainForName(const std::string& keychainItemName, const Auth& auth);
    static bool removeAuthFromKeychainForName(const std::string& keychainItemName);
    static bool saveParamsToKeychainForName(const std::string& keychainItemName, const Auth& auth);
    static bool saveParamsToKeychainForName(const std::string& keychainItemName,
                                            std::optional<std::string_view> accessibility, const Auth& auth);
    static void revokeTokenForGoogleAuthentication(const Auth& auth);

    // ---- the flow
    const Auth& authentication() const { return signIn_->authentication(); }
    const std::shared_ptr<GTMOAuth2SignIn>& signIn() const { return signIn_; }
    double networkLossTimeoutInterval() const { return signIn_->networkLossTimeoutInterval(); }
    void setNetworkLossTimeoutInterval(double seconds) { signIn_->setNetworkLossTimeoutInterval(seconds); }
    bool shouldUseKeychain() const { return !keychainItemName_.empty(); }
    void cancelSigningIn();
    void popView();
    void clearBrowserCookies();
    void updateUI();

    // ---- properties
    const std::string& keychainItemName() const { return keychainItemName_; }
    void setKeychainItemName(std::string name) { keychainItemName_ = std::move(name); }
    const std::optional<std::string>& keychainItemAccessibility() const { return keychainItemAccessibility_; }
    void setKeychainItemAccessibility(std::optional<std::string> value) { keychainItemAccessibility_ = std::move(value); }
    const std::string& initialHTMLString() const { return initialHTMLString_; }
    void setInitialHTMLString(std::string html) { initialHTMLString_ = std::move(html); }
    const std::optional<platform::URL>& browserCookiesURL() const { return browserCookiesURL_; }
    void setBrowserCookiesURL(std::optional<platform::URL> url) { browserCookiesURL_ = std::move(url); }
    const std::optional<platform::URLRequest>& request() const { return request_; }
    void setPopViewBlock(PopViewBlock block) { popViewBlock_ = std::move(block); }
    const std::any& userData() const { return userData_; }
    void setUserData(std::any value) { userData_ = std::move(value); }
    void setProperty(const std::string& key, std::any value);
    std::any propertyForKey(const std::string& key) const;

    // ---- the view (built in loadView)
    std::shared_ptr<platform::UIWebView> webView();
    std::shared_ptr<platform::UIButton> backButton();
    std::shared_ptr<platform::UIButton> forwardButton();
    std::shared_ptr<platform::UIView> navButtonsView();
    std::shared_ptr<platform::UIBarButtonItem> rightBarButtonItem();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation orientation) override;

    // ---- UIWebViewDelegate
    std::optional<bool> shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                                   platform::UIWebViewNavigationType type) override;
    void webViewDidStartLoad(platform::UIWebView& webView) override;
    void webViewDidFinishLoad(platform::UIWebView& webView) override;
    void didFailLoadWithError(platform::UIWebView& webView, const Error& error) override;

    // ---- what the sign-in calls (signIn:displayRequest:, signIn:finishedWithAuth:error:)
    void signInDisplayRequest(const std::optional<platform::URLRequest>& request);
    void signInFinished(const Auth& auth, const MaybeError& error);

protected:
    GTMOAuth2ViewControllerTouch() = default;
    void setUp(Auth auth, const platform::URL& authorizationURL, const std::string& keychainItemName,
               Delegate delegate, FinishedSelector finishedSelector, CompletionHandler handler);

private:
    void notifyWithName(const char* name, platform::UIWebView& webView, std::optional<std::string_view> kind);
    std::shared_ptr<GTMOAuth2ViewControllerTouch> self();

    std::shared_ptr<GTMOAuth2SignIn> signIn_;
    std::optional<platform::URLRequest> request_;
    Delegate delegate_;
    FinishedSelector finishedSelector_;
    CompletionHandler completionBlock_;
    PopViewBlock popViewBlock_;
    std::string keychainItemName_;
    std::optional<std::string> keychainItemAccessibility_;
    std::string initialHTMLString_;
    std::optional<platform::URL> browserCookiesURL_;
    std::any userData_;
    std::map<std::string, std::any> properties_;

    std::shared_ptr<platform::UIWebView> webView_;
    std::shared_ptr<platform::UIButton> backButton_;
    std::shared_ptr<platform::UIButton> forwardButton_;
    std::shared_ptr<platform::UIView> navButtonsView_;
    std::shared_ptr<platform::UIBarButtonItem> rightBarButtonItem_;

    std::unique_ptr<platform::BackgroundActivity> pageLoading_;
    bool isInsideShouldAutorotate_ = false;
    bool isViewShown_ = false;
    bool didViewAppear_ = false;
    bool hasNotifiedWebViewStartedLoading_ = false;
    bool hasCalledFinished_ = false;
    bool hasDoneFinalRedirect_ = false;
    bool didDismissSelf_ = false;
};
