/*
 * Carries out the three OAuth legs for one API. authenticate sends the request-token or
 * access-token request, depending on which tokens the API's store holds. loaderDidLoad sends the
 * user to the authorization page after a request-token load. Observers for the API's notifications
 * copy the tokens into the API and record the expiry. An access-token answer with
 * "oauth_expires_in" stores an expiry and starts the base class's refresh timer. Later
 * authenticate calls refresh once that expiry has passed.
 */
#include "MPOAuthAuthenticationMethodOAuth.h"

#include "MPOAuthAPI.h"
#include "MPURLParameterAdditions.h"
#include "platform/Assert.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/ui/UIApplication.h"

using namespace platform;

namespace {

// Seconds between 1970 and the platform's reference date (2001-01-01).
constexpr double kReferenceDateOffset = 978307200.0;

// A missing or non-string setting gives no URL, and otherwise whatever URL::parse makes of the
// text.
std::optional<URL> urlSetting(const Value& configuration, std::string_view key) {
    const Value* text = configuration.get(key);
    if (text == nullptr || !text->isString()) return std::nullopt;
    return URL::parse(text->asString());
}

}  // namespace

MPOAuthAuthenticationMethodOAuth::MPOAuthAuthenticationMethodOAuth(const std::shared_ptr<MPOAuthAPI>& api,
                                                                   const Value& configuration)
    : MPOAuthAuthenticationMethod(api) {
    // A non-dictionary configuration (for example, no matching domain) leaves all three URLs
    // empty, so authenticate sends nothing for a missing leg.
    if (configuration.isDictionary()) {
        LANTREL_ASSERT_TEXT(configuration.size() >= 3, "Incorrect number of oauth authorization methods");
        requestTokenURL_ = urlSetting(configuration, "MPOAuthRequestTokenURL");
        authorizeURL_ = urlSetting(configuration, "MPOAuthUserAuthorizationURL");
        accessTokenURL_ = urlSetting(configuration, "MPOAuthAccessTokenURL");
    }
}

std::shared_ptr<MPOAuthAuthenticationMethodOAuth> MPOAuthAuthenticationMethodOAuth::create(
    const std::shared_ptr<MPOAuthAPI>& api, const Value& configuration) {
    // observe runs after construction because shared_from_this cannot be used inside the
    // constructor.
    std::shared_ptr<MPOAuthAuthenticationMethodOAuth> method(new MPOAuthAuthenticationMethodOAuth(api, configuration));
    method->observe();
    return method;
}

MPOAuthAuthenticationMethodOAuth::~MPOAuthAuthenticationMethodOAuth() {
    // Removes every observer this method registered, so none outlives it.
    for (auto token : observations_) NotificationCenter::defaultCenter().removeObserver(token);
}

void MPOAuthAuthenticationMethodOAuth::observe() {
    // Only this method's API: another API's answers are not ours.
    auto api = api_.lock();
    const void* object = api.get();
    // The observers capture a weak pointer, so registration does not keep the method alive. Calls
    // after it is destroyed do nothing.
    std::weak_ptr<MPOAuthAuthenticationMethodOAuth> weak = shared_from_this();
    auto& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(std::string(MPOAuthNotificationRequestTokenReceived), object,
                                               [weak](const Notification& n) {
                                                   if (auto self = weak.lock()) self->requestTokenReceived(n.userInfo);
                                               }));
    observations_.push_back(center.addObserver(std::string(MPOAuthNotificationRequestTokenRejected), object,
                                               [weak](const Notification&) {
                                                   if (auto self = weak.lock()) self->requestTokenRejected();
                                               }));
    observations_.push_back(center.addObserver(std::string(MPOAuthNotificationAccessTokenReceived), object,
                                               [weak](const Notification& n) {
                                                   if (auto self = weak.lock()) self->accessTokenReceived(n.userInfo);
                                               }));
}

void MPOAuthAuthenticationMethodOAuth::authenticate() {
    auto api = api_.lock();
    if (!api) return;
    auto& store = *api->credentials();
    auto delegate = delegate_.lock();
    // With neither token, the request-token leg starts. awaitingRequestToken_ tells loaderDidLoad
    // that this load is the one that leads to user authorization.
    if (!store.accessToken() && !store.requestToken()) {
        if (!requestTokenURL_) return;
        std::optional<URL> callback = delegate ? delegate->callbackURLForCompletedUserAuthorization() : std::nullopt;
        std::vector<MPURLRequestParameter> parameters{
            {"oauth_callback", callback ? callback->absoluteString() : std::string("oob")}};
        awaitingRequestToken_ = true;
        api->performMethod(std::nullopt, *requestTokenURL_, std::move(parameters), weak_from_this());
        return;
    }
    if (store.accessToken()) {
        // The expiry is stored relative to the platform reference date, so the offset is added
        // back before comparing with Clock::now(). For example, a stored 100 is compared as
        // 978307300.
        const Value expiry = UserDefaults::standardUserDefaults().objectForKey(kMPOAuthAutomaticTokenRefreshLastExpiryDate);
        if (expiry.isNumber() && expiry.toReal() + kReferenceDateOffset < Clock::now()) refreshAccessToken();
        return;
    }
    // Only a request token is held: the user has authorized, so the access token is fetched with
    // the delegate's verifier, if it has one.
    std::vector<MPURLRequestParameter> parameters;
    if (delegate) {
        if (auto verifier = delegate->oauthVerifierForCompletedUserAuthorization())
            parameters.emplace_back("oauth_verifier", *verifier);
    }
    if (accessTokenURL_) api->performMethod(std::nullopt, *accessTokenURL_, std::move(parameters), {});
}

void MPOAuthAuthenticationMethodOAuth::loaderDidLoad(MPOAuthAPIRequestLoader& loader, const Data&) {
    // Only the load started by authenticate's request-token leg passes this check, and the flag is
    // cleared so that a later load does not reopen the page.
    if (!awaitingRequestToken_) return;
    awaitingRequestToken_ = false;
    const Value& answer = loader.oauthResponse().oauthParameters();
    // Reads the parameters the loader parsed and stored before telling its target.
    if (!answer.contains("oauth_token")) return;  // refused: the notifications told it

    std::optional<URL> authorization = authorizeURL_;
    // A server-supplied "xoauth_request_auth_url" replaces the configured authorization URL.
    if (const Value* given = answer.get("xoauth_request_auth_url"); given && given->isString())
        authorization = URL::parse(given->asString());
    if (!authorization) return;
    auto delegate = delegate_.lock();
    std::optional<URL> callback;
    // In 1.0a mode the callback was already sent with the request token, so it is left off the
    // user URL.
    if (!oauth10a_ && delegate) callback = delegate->callbackURLForCompletedUserAuthorization();
    Value parameters = Value::dictionary({{"oauth_token", answer["oauth_token"]}});
    if (callback) parameters.set("oauth_callback", Value(callback->absoluteString()));
    const URL userURL = urlByAddingParameterDictionary(*authorization, parameters);
    // Only an explicit false from the delegate stops the browser. An answer of true, or no answer,
    // opens the URL.
    if (delegate) {
        if (auto automatic = delegate->automaticallyRequestAuthenticationFromURL(userURL, callback);
            automatic && !*automatic)
            return;
    }
    UIApplication::sharedApplication().openURL(userURL);
}

bool MPOAuthAuthenticationMethodOAuth::loaderDidFailWithError(MPOAuthAPIRequestLoader&, const Error& error) {
    awaitingRequestToken_ = false;
    if (auto delegate = delegate_.lock()) delegate->authenticationDidFailWithError(error);
    // True reports that the failure was handled.
    return true;
}

void MPOAuthAuthenticationMethodOAuth::requestTokenReceived(const Value& userInfo) {
    auto api = api_.lock();
    if (!api) return;
    // A "oauth_callback_confirmed" key, whatever its value, switches the method to 1.0a mode,
    // which loaderDidLoad checks.
    if (userInfo.contains("oauth_callback_confirmed")) oauth10a_ = true;
    api->setCredential(userInfo["oauth_token"].toString(), kMPOAuthCredentialRequestToken);
    api->setCredential(userInfo["oauth_token_secret"].toString(), kMPOAuthCredentialRequestTokenSecret);
}

void MPOAuthAuthenticationMethodOAuth::requestTokenRejected() {
    auto api = api_.lock();
    if (!api) return;
    api->removeCredentialNamed("oauth_token_request");
    api->removeCredentialNamed("oauth_token_request_secret");
}

// Drops the request token, records the access token, its secret and any session handle through the
// API, and marks the API authenticated.
void MPOAuthAuthenticationMethodOAuth::accessTokenReceived(const Value& userInfo) {
    auto api = api_.lock();
    if (!api) return;
    api->removeCredentialNamed("oauth_token_request");
    api->removeCredentialNamed("oauth_token_request_secret");
    api->setCredential(userInfo["oauth_token"].toString(), kMPOAuthCredentialAccessToken);
    api->setCredential(userInfo["oauth_token_secret"].toString(), kMPOAuthCredentialAccessTokenSecret);
    if (const Value* handle = userInfo.get("oauth_session_handle"); handle && handle->isString())
        api->setCredential(handle->asString(), kMPOAuthCredentialSessionHandle);
    api->setAuthenticationState(MPOAuthAuthenticationStateAuthenticated);

    auto& defaults = UserDefaults::standardUserDefaults();
    if (const Value* expires = userInfo.get("oauth_expires_in")) {
        const std::int64_t seconds = expires->toInt();
        // Stored relative to the reference date. For example, with now = 978307200 + 1000 and
        // "oauth_expires_in" = 3600, the stored value is 4600. A refresh every 3600 s starts only
        // if no timer exists yet.
        defaults.setDouble(Clock::now() - kReferenceDateOffset + static_cast<double>(seconds),
                           kMPOAuthAutomaticTokenRefreshLastExpiryDate);
        if (seconds >= 1) setTokenRefreshInterval(static_cast<double>(seconds));
    } else {
        // Without an expiry, authenticate's access-token branch has nothing to compare against and
        // never refreshes.
        defaults.removeObjectForKey(kMPOAuthAutomaticTokenRefreshLastExpiryDate);
    }
}
