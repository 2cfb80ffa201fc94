#pragma once

// GTMOAuth2SignIn runs the interactive OAuth 2 authorization-code flow for
// one GTMOAuth2Authentication without owning a view: it builds the request
// of the provider's authorization page and hands it to its delegate (the
// sign-in screen, GTMOAuth2ViewControllerTouch) to show, takes the answer
// from a redirect or from the page title, exchanges the code for tokens,
// fetches the user's e-mail address for Google accounts and reports the end
// once through the finished selector. While the page is up it watches
// whether the authorization host can be reached (kGTMOAuthNetworkLost after
// networkLossTimeoutInterval seconds without it, kGTMOAuthNetworkFound when
// it is back).
//
// The Google endpoints lie on the configured hosts (ServiceSettings
// "Google": AccountsHost, APIsHost, WebDomain).
//
// Safety: the answer to the page comes from whatever the web view shows, so
// the flow binds it to its own request: a random "state" goes out with the
// page request and an answer carrying another (or none) ends the flow with
// -1001; a title counts only while the web view shows a page of the
// authorization host; and the code exchange proves it is the same client
// that asked (PKCE: an S256 challenge on the page request, its verifier in
// the exchange). Only "code" and "error" are taken from an answer, so an
// answer cannot plant a token. The finished selector runs at most once.
// From the answer's arrival until the finished selector has run, the flow is
// work under way (a BackgroundActivity): nothing waits for the person any
// more, so a console or a test that waits for quiet sees the outcome.
// Everything runs on the run loop of the thread that started the flow.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "GTMOAuth2Authentication.h"
#include "platform/BackgroundActivity.h"
#include "platform/NetworkReachability.h"
#include "platform/Timer.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/URLRequest.h"

inline constexpr const char* kGTMOAuthNetworkLost = "kGTMOAuthNetworkLost";
inline constexpr const char* kGTMOAuthNetworkFound = "kGTMOAuthNetworkFound";

class GTMOAuth2SignIn;

// The class of a sign-in as an object: what the sign-in screen asks of it
// before there is a sign-in (the Google endpoints, the standard
// authentication of a scope, the revocation) and the making of a new
// sign-in. standard() answers GTMOAuth2SignIn's own; a replacement overrides
// what it changes, for one a new sign-in of a subclass of GTMOAuth2SignIn
// (whose flow operations are virtual). Any thread.
class GTMOAuth2SignInClass {
public:
    using Delegate = std::shared_ptr<void>;
    using WebRequestSelector = std::function<void(GTMOAuth2SignIn& signIn, const std::optional<platform::URLRequest>& request)>;
    using FinishedSelector = std::function<void(GTMOAuth2SignIn& signIn,
                                                const std::shared_ptr<GTMOAuth2Authentication>& auth,
                                                const std::optional<platform::Error>& error)>;

    virtual ~GTMOAuth2SignInClass() = default;
    static std::shared_ptr<const GTMOAuth2SignInClass> standard();

    // initWithAuthentication:authorizationURL:delegate:webRequestSelector:finishedSelector:
    virtual std::shared_ptr<GTMOAuth2SignIn> signInWithAuthentication(
        std::shared_ptr<GTMOAuth2Authentication> auth, platform::URL authorizationURL, Delegate delegate,
        WebRequestSelector webRequestSelector, FinishedSelector finishedSelector) const;
    virtual platform::URL googleAuthorizationURL() const;
    virtual platform::URL googleTokenURL() const;
    virtual std::string nativeClientRedirectURI() const;
    // A Google authentication of the scope on this class's token URL and
    // redirect URI.
    virtual std::shared_ptr<GTMOAuth2Authentication> standardGoogleAuthenticationForScope(
        const std::string& scope, const std::string& clientID, const std::string& clientSecret) const;
    virtual void revokeTokenForGoogleAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth) const;
};

class GTMOAuth2SignIn : public std::enable_shared_from_this<GTMOAuth2SignIn> {
public:
    using Error = platform::Error;
    using MaybeError = std::optional<Error>;
    using URLRequest = platform::URLRequest;
    using Delegate = GTMOAuth2SignInClass::Delegate;
    // (sign-in, request to show, or none to close the page)
    using WebRequestSelector = GTMOAuth2SignInClass::WebRequestSelector;
    // (sign-in, authentication, error or none)
    using FinishedSelector = GTMOAuth2SignInClass::FinishedSelector;

    // ---- endpoints (on the configured hosts)
    static platform::URL googleAuthorizationURL();
    static platform::URL googleTokenURL();
    static platform::URL googleRevocationURL();
    static platform::URL googleUserInfoURL();
    static const std::string& nativeClientRedirectURI();
    static std::string googleUserInfoEmailScope();
    static std::string googleUserInfoProfileScope();
    static std::shared_ptr<GTMOAuth2Authentication> standardGoogleAuthenticationForScope(
        const std::string& scope, const std::string& clientID, const std::string& clientSecret);

    static std::shared_ptr<GTMOAuth2SignIn> create(std::shared_ptr<GTMOAuth2Authentication> auth,
                                                   platform::URL authorizationURL, Delegate delegate,
                                                   WebRequestSelector webRequestSelector,
                                                   FinishedSelector finishedSelector);
    virtual ~GTMOAuth2SignIn();
    GTMOAuth2SignIn(const GTMOAuth2SignIn&) = delete;
    GTMOAuth2SignIn& operator=(const GTMOAuth2SignIn&) = delete;

    // ---- the flow (what the screen calls; a subclass may change it)
    virtual bool startSigningIn();
    virtual void cancelSigningIn();
    // What the screen reports. requestRedirectedToRequest: true when the
    // flow took the request (the web view must not load it). titleChanged:
    // true when the title carried the answer; `pageURL` is the page that
    // shows the title (a title of another host is not an answer).
    virtual bool requestRedirectedToRequest(const URLRequest& redirectedRequest);
    virtual bool titleChanged(const std::string& title, const std::optional<platform::URL>& pageURL);
    virtual bool cookiesChanged() { return false; }
    virtual bool loadFailedWithError(const Error& error);
    virtual void windowWasClosed();

    static URLRequest mutableURLRequestWithURL(const platform::URL& url, const std::string& paramString);
    platform::Value parametersForWebRequest() const;

    // ---- revocation of a Google account's tokens; the authentication is reset
    static void revokeTokenForGoogleAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth);

    // ---- properties
    const std::shared_ptr<GTMOAuth2Authentication>& authentication() const { return auth_; }
    const platform::URL& authorizationURL() const { return authorizationURL_; }
    const platform::Value& additionalAuthorizationParameters() const { return additionalParameters_; }
    void setAdditionalAuthorizationParameters(platform::Value dictionary) { additionalParameters_ = std::move(dictionary); }
    bool hasHandledCallback() const { return hasHandledCallback_; }
    const std::shared_ptr<GTMHTTPFetcher>& pendingFetcher() const { return pendingFetcher_; }
    bool shouldFetchGoogleUserEmail() const { return shouldFetchGoogleUserEmail_; }
    void setShouldFetchGoogleUserEmail(bool on) { shouldFetchGoogleUserEmail_ = on; }
    bool shouldFetchGoogleUserProfile() const { return shouldFetchGoogleUserProfile_; }
    void setShouldFetchGoogleUserProfile(bool on) { shouldFetchGoogleUserProfile_ = on; }
    const std::optional<platform::Value>& userProfile() const { return userProfile_; }
    double networkLossTimeoutInterval() const { return networkLossTimeoutInterval_; }
    void setNetworkLossTimeoutInterval(double seconds) { networkLossTimeoutInterval_ = seconds; }
    const std::any& userData() const { return userData_; }
    void setUserData(std::any value) { userData_ = std::move(value); }
    // The state sent with the page request (tests).
    const std::string& requestState() const { return state_; }

protected:
    // Subclasses are made by their class's signInWithAuthentication, held
    // by a shared_ptr.
    GTMOAuth2SignIn(std::shared_ptr<GTMOAuth2Authentication> auth, platform::URL authorizationURL, Delegate delegate,
                    WebRequestSelector webRequestSelector, FinishedSelector finishedSelector);

private:
    bool startWebRequest();
    void handleCallbackReached(const platform::Value& answer);
    void exchangeFinished(const std::shared_ptr<GTMHTTPFetcher>& fetcher, const MaybeError& error);
    void fetchGoogleUserInfo();
    void userInfoFinished(GTMHTTPFetcher& fetcher, const std::optional<platform::Data>& data, const MaybeError& error);
    void finishSignInWithError(const MaybeError& error);
    void invokeFinalCallbackWithError(const MaybeError& error);
    void closeTheWindow();
    void startReachabilityCheck();
    void stopReachabilityCheck();
    void reachabilityChanged(std::uint32_t flags);
    static std::shared_ptr<GTMHTTPFetcher> fetcherFor(const std::shared_ptr<GTMOAuth2Authentication>& auth,
                                                      const URLRequest& request);

    std::shared_ptr<GTMOAuth2Authentication> auth_;
    platform::URL authorizationURL_;
    platform::Value additionalParameters_;
    Delegate delegate_;
    WebRequestSelector webRequestSelector_;
    FinishedSelector finishedSelector_;
    bool hasHandledCallback_ = false;
    std::shared_ptr<GTMHTTPFetcher> pendingFetcher_;
    std::unique_ptr<platform::BackgroundActivity> finishing_;
    bool shouldFetchGoogleUserEmail_ = false;
    bool shouldFetchGoogleUserProfile_ = false;
    std::optional<platform::Value> userProfile_;
    std::shared_ptr<platform::NetworkReachability> reachability_;
    std::shared_ptr<platform::Timer> networkLossTimer_;
    double networkLossTimeoutInterval_ = 30.0;
    bool hasNotifiedNetworkLoss_ = false;
    std::any userData_;
    std::string state_;
    std::string codeVerifier_;
};
