/*
 * Runs the OAuth 2 sign-in and token handling of a Box session. It hands out authorize URLs that
 * carry a random single-use state, checks each redirect against those states, and sends token
 * requests for an authorization code or a refresh token through the queue manager. One mutex
 * guards every field that the accessors, storeTokens and authorizeURL touch. Each outcome is
 * posted as a notification whose object is the session. The session must be owned by a
 * std::shared_ptr, because token requests use shared_from_this and weak_from_this.
 */
#include "BoxOAuth2Session.h"

#include <algorithm>

#include <fmt/format.h>

#include "BoxAPIOAuth2ToJSONOperation.h"
#include "BoxAPIQueueManager.h"
#include "NSStringBoxURLHelper.h"
#include "NSURLBoxURLHelper.h"
#include "platform/ErrorValue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/Random.h"

using namespace platform;

namespace {

// Authorize URLs whose state is still accepted (several sign-in pages may
// have been opened; the oldest ones lapse).
constexpr std::size_t kOutstandingStates = 8;

std::string newState() {
    // Sixteen random bytes, each written as two lowercase hex digits, give a 32-character state
    // that needs no escaping in the URL.
    std::string state;
    for (std::uint8_t byte : Random::bytes(16)) state += fmt::format("{:02x}", byte);
    return state;
}

// A redirect's value as sent, its escapes decoded when they are well formed.
std::string decoded(const std::string& text) {
    // When percentDecode fails on a malformed escape, the text is used as received instead of
    // being dropped.
    auto plain = percentDecode(text);
    return plain ? *plain : text;
}

}  // namespace

BoxOAuth2Session::BoxOAuth2Session(std::string clientID, std::string secret, std::string APIBaseURL,
                                   std::shared_ptr<BoxAPIQueueManager> queueManager)
    : APIBaseURL_(std::move(APIBaseURL)),
      queueManager_(queueManager),
      clientID_(std::move(clientID)),
      clientSecret_(std::move(secret)) {}

BoxOAuth2Session::~BoxOAuth2Session() = default;

std::string BoxOAuth2Session::APIBaseURLString() const {
    // Each accessor returns a copy taken under the mutex, so a caller never sees a value
    // half-written by another thread.
    std::lock_guard lock(mutex_);
    return APIBaseURL_;
}

void BoxOAuth2Session::setAPIBaseURLString(std::string base) {
    std::lock_guard lock(mutex_);
    APIBaseURL_ = std::move(base);
}

std::shared_ptr<BoxAPIQueueManager> BoxOAuth2Session::queueManager() const {
    std::lock_guard lock(mutex_);
    return queueManager_.lock();
}

void BoxOAuth2Session::setQueueManager(std::shared_ptr<BoxAPIQueueManager> queueManager) {
    std::lock_guard lock(mutex_);
    queueManager_ = queueManager;
}

std::string BoxOAuth2Session::clientID() const {
    std::lock_guard lock(mutex_);
    return clientID_;
}

void BoxOAuth2Session::setClientID(std::string clientID) {
    std::lock_guard lock(mutex_);
    clientID_ = std::move(clientID);
}

std::string BoxOAuth2Session::clientSecret() const {
    std::lock_guard lock(mutex_);
    return clientSecret_;
}

void BoxOAuth2Session::setClientSecret(std::string secret) {
    std::lock_guard lock(mutex_);
    clientSecret_ = std::move(secret);
}

std::optional<std::string> BoxOAuth2Session::accessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

void BoxOAuth2Session::setAccessToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    accessToken_ = std::move(token);
}

std::optional<std::string> BoxOAuth2Session::refreshToken() const {
    std::lock_guard lock(mutex_);
    return refreshToken_;
}

void BoxOAuth2Session::setRefreshToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    refreshToken_ = std::move(token);
}

std::optional<Date> BoxOAuth2Session::accessTokenExpiration() const {
    std::lock_guard lock(mutex_);
    return accessTokenExpiration_;
}

void BoxOAuth2Session::setAccessTokenExpiration(std::optional<Date> expiration) {
    std::lock_guard lock(mutex_);
    accessTokenExpiration_ = expiration;
}

URL BoxOAuth2Session::authorizeURL() {
    std::lock_guard lock(mutex_);
    std::string state = newState();
    // Each call adds a state and trims the oldest beyond eight. After the ninth URL is handed out,
    // a redirect carrying the first URL's state fails with invalid_state.
    issuedStates_.push_back(state);
    while (issuedStates_.size() > kOutstandingStates) issuedStates_.pop_front();
    const std::string text =
        fmt::format("{}/oauth2/authorize?response_type=code&client_id={}&state={}&redirect_uri={}", APIBaseURL_,
                    box_stringWithString(clientID_, true), state, box_stringWithString(redirectURIString(), true));
    auto url = URL::parse(text);
    if (!url) throw Exception("BoxOAuth2SessionException", "the API base URL is no URL: " + APIBaseURL_);
    return *url;
}

URL BoxOAuth2Session::grantTokensURL() const {
    const std::string base = APIBaseURLString();
    auto url = URL::parse(base + "/oauth2/token");
    if (!url) throw Exception("BoxOAuth2SessionException", "the API base URL is no URL: " + base);
    return *url;
}

std::string BoxOAuth2Session::redirectURIString() const { return fmt::format("boxsdk-{}://boxsdkoauth2redirect", clientID()); }

bool BoxOAuth2Session::isAuthorized() const {
    auto expiration = accessTokenExpiration();
    // With no expiration, or once the clock reaches it, the session counts as not authorized.
    return expiration && *expiration > Date::now();
}

void BoxOAuth2Session::addAuthorizationParametersToRequest(URLRequest& request) const {
    request.addValue("Bearer " + accessToken().value_or(""), "Authorization");
}

void BoxOAuth2Session::postNotification(std::string_view name, Value userInfo) {
    // The session itself is the notification's object, so observers can listen to one session
    // among several.
    NotificationCenter::defaultCenter().post(std::string(name), static_cast<const void*>(this), std::move(userInfo));
}

void BoxOAuth2Session::postAuthenticationError(Value error) {
    postNotification(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification,
                     Value::dictionary({{std::string(BoxOAuth2AuthenticationErrorKey), std::move(error)}}));
}

void BoxOAuth2Session::performAuthorizationCodeGrantWithReceivedURL(const URL& redirectURL) {
    const Value query = box_queryDictionary(redirectURL);
    // An error in the redirect is forwarded as it is, before the state is checked.
    if (const Value* error = query.get("error")) {
        postAuthenticationError(*error);
        return;
    }
    const Value* code = query.get("code");
    const Value* state = query.get("state");
    {
        std::lock_guard lock(mutex_);
        // The state is decoded before the lookup. A match is erased, so each state answers only
        // one redirect; a missing state never matches.
        auto issued = state ? std::find(issuedStates_.begin(), issuedStates_.end(), decoded(state->asString()))
                            : issuedStates_.end();
        if (issued == issuedStates_.end()) {
            log("Box sign-in: the redirect does not answer an authorize URL of this session; ignored");
            postAuthenticationError(Value("invalid_state"));
            return;
        }
        issuedStates_.erase(issued);
    }
    // The state is already used up here, so a redirect without a code still spends its state.
    if (!code || code->asString().empty()) {
        postAuthenticationError(Value("invalid_request"));
        return;
    }
    Value form = Value::dictionary({{"grant_type", "authorization_code"},
                                    {"code", decoded(code->asString())},
                                    {"client_id", clientID()},
                                    {"client_secret", clientSecret()},
                                    {"redirect_uri", redirectURIString()}});
    // The callbacks hold the session weakly: if it is destroyed before the reply arrives, nothing
    // is stored or posted.
    std::weak_ptr<BoxOAuth2Session> weak = weak_from_this();
    auto operation = tokenOperation(
        std::move(form),
        [weak](const URLRequest&, const HTTPURLResponse*, const Value& JSON) {
            if (auto self = weak.lock()) {
                self->storeTokens(JSON);
                // The tokens are stored before the notification, so observers that read
                // accessToken() see the new values.
                self->postNotification(BoxOAuth2SessionDidBecomeAuthenticatedNotification);
            }
        },
        [weak](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            if (auto self = weak.lock()) self->postAuthenticationError(errorAsValue(error));
        });
    enqueue(operation);
}

std::shared_ptr<BoxAPIOAuth2ToJSONOperation> BoxOAuth2Session::tokenOperation(Value form,
                                                                              BoxAPIJSONSuccessBlock success,
                                                                              BoxAPIJSONFailureBlock failure) {
    auto operation =
        BoxAPIOAuth2ToJSONOperation::create(grantTokensURL(), "POST", std::move(form), Value(), shared_from_this());
    operation->setSuccess(std::move(success));
    operation->setFailure(std::move(failure));
    return operation;
}

std::shared_ptr<BoxAPIOAuth2ToJSONOperation> BoxOAuth2Session::refreshOperation() {
    // Unlike the code grant, this operation is not enqueued here; the caller enqueues the
    // operation that is returned.
    Value form = Value::dictionary({{"grant_type", "refresh_token"},
                                    {"refresh_token", refreshToken().value_or("invalidToken")},
                                    {"client_id", clientID()},
                                    {"client_secret", clientSecret()}});
    std::weak_ptr<BoxOAuth2Session> weak = weak_from_this();
    return tokenOperation(
        std::move(form),
        [weak](const URLRequest&, const HTTPURLResponse*, const Value& JSON) {
            if (auto self = weak.lock()) {
                self->storeTokens(JSON);
                self->postNotification(BoxOAuth2SessionDidRefreshTokensNotification);
            }
        },
        [weak](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            if (auto self = weak.lock()) {
                // A failed refresh posts the refresh-error notification rather than the
                // authentication error, with the error under the same key.
                self->postNotification(
                    BoxOAuth2SessionDidReceiveRefreshErrorNotification,
                    Value::dictionary({{std::string(BoxOAuth2AuthenticationErrorKey), errorAsValue(error)}}));
            }
        });
}

void BoxOAuth2Session::storeTokens(const Value& JSON) {
    std::lock_guard lock(mutex_);
    const Value* access = JSON.get("access_token");
    // A reply without a string access_token clears the stored token.
    accessToken_ = access && access->isString() ? std::optional<std::string>(access->asString()) : std::nullopt;
    // A grant that sends no new refresh token leaves the one in force.
    if (const Value* refresh = JSON.get("refresh_token"); refresh && refresh->isString())
        refreshToken_ = refresh->asString();
    const Value* expiresIn = JSON.get("expires_in");
    // The expiry counts from when the reply is stored. At time T seconds, expires_in 3600 gives
    // T+3600; a reply without expires_in gives T, so isAuthorized is false at once.
    accessTokenExpiration_ = Date{Date::now().secondsSince1970 + (expiresIn ? expiresIn->toInt() : 0)};
}

void BoxOAuth2Session::enqueue(const std::shared_ptr<BoxAPIOAuth2ToJSONOperation>& operation) {
    if (auto manager = queueManager()) {
        // Without a queue manager the operation is dropped after the log line, so neither of its
        // callbacks runs and no notification is posted.
        manager->enqueueOperation(operation);
    } else {
        log("Box session: no queue manager for the token request");
    }
}
