/*
 * Keeps one user's OAuth 2 tokens and signs requests with a bearer header, fetching a new access
 * token first when needed. The tokens and reply fields live in one dictionary, parameters_, that
 * every accessor reads and writes under the recursive mutex. Requests go through
 * authorizeRequestArgs: when a refresh is due, they wait in authorizationQueue_ while one refresh
 * fetcher runs. tokenFetcherFinished merges the reply through setKeysForResponseDictionary, and
 * finishedRefresh then signs or fails each queued request in order. The static helpers turn
 * dictionaries into sorted form text and back, which both the token request bodies and the stored
 * string use.
 */
#include "GTMOAuth2Authentication.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/json/JSONSerialization.h"

using platform::Clock;
using platform::Data;
using platform::Error;
using platform::URLRequest;
using platform::Value;

namespace {

// Field names of parameters_, which are also the names used in token replies, request bodies and
// the stored form text.
constexpr std::string_view kAccessTokenKey = "access_token";
constexpr std::string_view kRefreshTokenKey = "refresh_token";
constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kAssertionKey = "assertion";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kTokenTypeKey = "token_type";
constexpr std::string_view kScopeKey = "scope";
constexpr std::string_view kExpiresInKey = "expires_in";
constexpr std::string_view kServiceProviderKey = "serviceProvider";
constexpr std::string_view kUserEmailKey = "email";
constexpr std::string_view kUserEmailIsVerifiedKey = "isVerified";

// Fetcher properties that carry a token fetch's caller and its kind.
constexpr std::string_view kDelegateProperty = "delegate";
constexpr std::string_view kSelectorProperty = "sel";
constexpr std::string_view kFetchTypeProperty = "FetchType";

// How long before it runs out an access token is renewed.
constexpr double kRefreshMargin = 60.0;

// Treats an absent string and an empty one alike, so neither counts as a usable token.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Copies the bytes into a string as they are, with no check of the text encoding.
std::string text(std::span<const std::uint8_t> data) { return std::string(data.begin(), data.end()); }

}  // namespace

// ---- construction

GTMOAuth2Authentication::GTMOAuth2Authentication() = default;
GTMOAuth2Authentication::~GTMOAuth2Authentication() = default;

// Uses new rather than make_shared because the constructor is protected; the object must be owned
// by a shared_ptr, since shared_from_this and weak_from_this are used when authorizing.
std::shared_ptr<GTMOAuth2Authentication> GTMOAuth2Authentication::create() {
    return std::shared_ptr<GTMOAuth2Authentication>(new GTMOAuth2Authentication());
}

// The provider goes into parameters_ (so it is stored and restored with the tokens); the other
// four go into the configuration fields.
std::shared_ptr<GTMOAuth2Authentication> GTMOAuth2Authentication::authenticationWithServiceProvider(
    std::optional<std::string> serviceProvider, std::optional<platform::URL> tokenURL,
    std::optional<std::string> redirectURI, std::optional<std::string> clientID,
    std::optional<std::string> clientSecret) {
    auto auth = create();
    auth->setServiceProvider(std::move(serviceProvider));
    auth->setTokenURL(std::move(tokenURL));
    auth->setRedirectURI(std::move(redirectURI));
    auth->setClientID(std::move(clientID));
    auth->setClientSecret(std::move(clientSecret));
    return auth;
}

// ---- configuration

#define GTM_LOCKED_FIELD(Type, getter, setter, field)            \
    Type GTMOAuth2Authentication::getter() const {               \
        std::lock_guard lock(mutex_);                            \
        return field;                                            \
    }                                                            \
    void GTMOAuth2Authentication::setter(Type value) {           \
        std::lock_guard lock(mutex_);                            \
        field = std::move(value);                                \
    }

// Each expansion gives a getter that returns a copy taken under the lock and a setter that moves
// the new value in under the lock.
GTM_LOCKED_FIELD(std::optional<std::string>, clientID, setClientID, clientID_)
GTM_LOCKED_FIELD(std::optional<std::string>, clientSecret, setClientSecret, clientSecret_)
GTM_LOCKED_FIELD(std::optional<std::string>, redirectURI, setRedirectURI, redirectURI_)
GTM_LOCKED_FIELD(std::optional<platform::URL>, tokenURL, setTokenURL, tokenURL_)
GTM_LOCKED_FIELD(Value, additionalTokenRequestParameters, setAdditionalTokenRequestParameters,
                 additionalTokenRequestParameters_)
GTM_LOCKED_FIELD(bool, shouldAuthorizeAllRequests, setShouldAuthorizeAllRequests, shouldAuthorizeAllRequests_)
#undef GTM_LOCKED_FIELD

void GTMOAuth2Authentication::setProperty(std::string_view key, std::any value) {
    std::lock_guard lock(mutex_);
    // An empty std::any removes the key, so setProperty(key, {}) erases an entry and a later
    // propertyForKey gives an empty any.
    if (!value.has_value()) {
        if (auto it = properties_.find(key); it != properties_.end()) properties_.erase(it);
        return;
    }
    properties_.insert_or_assign(std::string(key), std::move(value));
}

std::any GTMOAuth2Authentication::propertyForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(key);
    return it == properties_.end() ? std::any() : it->second;
}

// Only a weak reference is kept, so this gives null once the service is gone and the
// authentication never keeps it alive.
std::shared_ptr<GTMHTTPFetcherServiceProtocol> GTMOAuth2Authentication::fetcherService() const {
    std::lock_guard lock(mutex_);
    return fetcherService_.lock();
}

void GTMOAuth2Authentication::setFetcherService(const std::weak_ptr<GTMHTTPFetcherServiceProtocol>& service) {
    std::lock_guard lock(mutex_);
    fetcherService_ = service;
}

// ---- the tokens

Value GTMOAuth2Authentication::parameters() const {
    std::lock_guard lock(mutex_);
    // A deep copy, so a caller changing the result cannot change the stored tokens without the
    // lock.
    return parameters_.deepCopy();
}

// Turns scalar entries into text: a bool true gives "1", a number gives its text form; arrays,
// dictionaries, null and missing keys give none.
std::optional<std::string> GTMOAuth2Authentication::stringParameter(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* v = parameters_.get(key);
    if (!v || v->isNull()) return std::nullopt;
    if (v->isString()) return v->asString();
    if (v->isBool()) return std::string(v->asBool() ? "1" : "0");
    if (v->isNumber()) return v->toString();
    return std::nullopt;
}

void GTMOAuth2Authentication::setStringParameter(std::string_view key, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    if (value)
        parameters_.set(key, Value(std::move(*value)));
    else
        parameters_.remove(key);
}

// The token accessors are views over parameters_, so clearing one with none removes its key from
// the dictionary, from the stored form and from description().
#define GTM_PARAMETER(getter, setter, key)                                                          \
    std::optional<std::string> GTMOAuth2Authentication::getter() const { return stringParameter(key); } \
    void GTMOAuth2Authentication::setter(std::optional<std::string> value) { setStringParameter(key, std::move(value)); }

GTM_PARAMETER(accessToken, setAccessToken, kAccessTokenKey)
GTM_PARAMETER(refreshToken, setRefreshToken, kRefreshTokenKey)
GTM_PARAMETER(code, setCode, kCodeKey)
GTM_PARAMETER(assertion, setAssertion, kAssertionKey)
GTM_PARAMETER(errorString, setErrorString, kErrorKey)
GTM_PARAMETER(tokenType, setTokenType, kTokenTypeKey)
GTM_PARAMETER(scope, setScope, kScopeKey)
GTM_PARAMETER(serviceProvider, setServiceProvider, kServiceProviderKey)
GTM_PARAMETER(userEmail, setUserEmail, kUserEmailKey)
GTM_PARAMETER(userEmailIsVerified, setUserEmailIsVerified, kUserEmailIsVerifiedKey)
#undef GTM_PARAMETER

std::optional<std::int64_t> GTMOAuth2Authentication::expiresIn() const {
    std::lock_guard lock(mutex_);
    const Value* v = parameters_.get(kExpiresInKey);
    if (!v) return std::nullopt;
    // Reads the lifetime in the forms a reply may carry it: 3600, 3599.9 (truncated to 3599), or
    // "3600". "36x" and non-finite reals give none.
    if (v->isInteger() || v->isUnsigned()) return v->toInt();
    if (v->isReal() || v->isDecimal()) {
        double d = v->toReal();
        return std::isfinite(d) ? std::optional<std::int64_t>(static_cast<std::int64_t>(d)) : std::nullopt;
    }
    if (v->isString()) {
        const std::string& s = v->asString();
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        // Only a string that parses to its last character counts, so "3600 " or "" give none.
        if (ec == std::errc() && end == s.data() + s.size()) return n;
    }
    return std::nullopt;
}

void GTMOAuth2Authentication::setExpiresIn(std::optional<std::int64_t> seconds) {
    std::lock_guard lock(mutex_);
    if (seconds)
        parameters_.set(kExpiresInKey, Value(*seconds));
    else
        parameters_.remove(kExpiresInKey);
    // The expiry is recomputed from the clock here, so setting the same seconds later moves the
    // date later.
    updateExpirationDateLocked();
}

// Must be called with the lock held; expiresIn takes it again, which the recursive mutex allows.
// With expires_in 3600 at clock time T, the date becomes T + 3600; with 0 or none it is cleared.
void GTMOAuth2Authentication::updateExpirationDateLocked() {
    std::optional<std::int64_t> n = expiresIn();
    if (n && *n != 0)
        expirationDate_ = Clock::now() + static_cast<double>(*n);
    else
        expirationDate_.reset();
}

std::optional<double> GTMOAuth2Authentication::expirationDate() const {
    std::lock_guard lock(mutex_);
    return expirationDate_;
}

// Sets only the date; the expires_in entry is left as it is.
void GTMOAuth2Authentication::setExpirationDate(std::optional<double> date) {
    std::lock_guard lock(mutex_);
    expirationDate_ = date;
}

// A present refresh token decides on its own: an empty one gives false without looking at the
// access token.
bool GTMOAuth2Authentication::canAuthorize() const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> refresh = refreshToken();
    if (refresh) return !refresh->empty();
    return nonEmpty(accessToken());
}

// Nothing to renew with means no refresh. With something to renew with: no access token, no known
// expiry, or an expiry 30 seconds away (under the 60-second margin) each call for a refresh; 120
// seconds away does not.
bool GTMOAuth2Authentication::shouldRefreshAccessToken() const {
    std::lock_guard lock(mutex_);
    if (!nonEmpty(refreshToken()) && !nonEmpty(assertion())) return false;
    if (!nonEmpty(accessToken())) return true;
    return !expirationDate_ || *expirationDate_ - Clock::now() < kRefreshMargin;
}

// Reads only the main bundle, so it takes no lock. With identifier "id" and short version "2.1" it
// gives "oauth2-client id/2.1"; with no identifier it gives "oauth2-client" alone.
std::string GTMOAuth2Authentication::userAgent() const {
    std::string agent = "oauth2-client";
    platform::Bundle& bundle = platform::Bundle::main();
    std::string identifier = bundle.objectForInfoDictionaryKey("CFBundleIdentifier").toString();
    if (identifier.empty()) return agent;
    agent += " " + identifier;
    std::string version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").toString();
    // Falls back to the build version when the short version string is empty.
    if (version.empty()) version = bundle.objectForInfoDictionaryKey("CFBundleVersion").toString();
    if (!version.empty()) agent += "/" + version;
    return agent;
}

std::string GTMOAuth2Authentication::description() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> items;
    // The tokens are secrets: their presence is told, never their text.
    for (auto [name, key] : {std::pair{"accessToken", kAccessTokenKey}, {"refreshToken", kRefreshTokenKey},
                             {"code", kCodeKey}, {"assertion", kAssertionKey}}) {
        if (stringParameter(key)) items.push_back(fmt::format("{}=\"_snip_\"", name));
    }
    // The expiration date is printed as whole seconds, for example expirationDate="1700000000".
    if (expirationDate_) items.push_back(fmt::format("expirationDate=\"{:.0f}\"", *expirationDate_));
    if (auto e = errorString()) items.push_back(fmt::format("errorString=\"{}\"", *e));
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
    return fmt::format("GTMOAuth2Authentication {}: {{{}}}", static_cast<const void*>(this), joined);
}

// ---- token replies and the stored form

void GTMOAuth2Authentication::setKeysForResponseDictionary(const Value& dictionary) {
    // A non-dictionary reply changes nothing and posts nothing.
    if (!dictionary.isDictionary()) return;
    bool refreshTokenChanged = false;
    {
        std::lock_guard lock(mutex_);
        // A reply with a code or an access token is a new grant, so the old lifetime is dropped
        // first; a new expires_in in the same reply then sets it again.
        bool isTokenReply = dictionary.contains(kCodeKey) || dictionary.contains(kAccessTokenKey);
        if (isTokenReply) {
            parameters_.remove(kExpiresInKey);
            expirationDate_.reset();
        }
        if (const Value* newRefresh = dictionary.get(kRefreshTokenKey)) {
            std::optional<std::string> current = refreshToken();
            // The refresh token counts as changed when none was held, when the new one is not a
            // string, or when its text differs; a reply that repeats the same token posts nothing.
            refreshTokenChanged = !current || !newRefresh->isString() || newRefresh->asString() != *current;
        }
        // Every entry of the reply is copied in, including ones this class never reads.
        for (const auto& [key, value] : dictionary.asDictionary()) parameters_.set(key, value);
        // The lifetime counts from this reply only when the reply gives one:
        // merging other values (an e-mail) must not extend an old token.
        if (isTokenReply || dictionary.contains(kExpiresInKey)) updateExpirationDateLocked();
    }
    // Posted after the lock is released, so observers run without it held.
    if (refreshTokenChanged) platform::NotificationCenter::defaultCenter().post(kGTMOAuth2RefreshTokenChanged, this);
}

void GTMOAuth2Authentication::setKeysForResponseString(std::string_view formText) {
    // Form text is split on '&' and '=' and percent-decoded before merging.
    if (auto dictionary = dictionaryWithResponseString(std::string(formText))) setKeysForResponseDictionary(*dictionary);
}

// Data that is not a JSON object is ignored.
void GTMOAuth2Authentication::setKeysForResponseJSONData(std::span<const std::uint8_t> data) {
    if (auto dictionary = dictionaryWithJSONData(data)) setKeysForResponseDictionary(*dictionary);
}

// Writes the fields needed to restore a session. The access token is kept only when there is no
// refresh token. The keys come out sorted case-insensitively: email, isVerified, refresh_token,
// scope, serviceProvider.
std::string GTMOAuth2Authentication::persistenceResponseString() const {
    std::lock_guard lock(mutex_);
    Value dictionary = Value::dictionary();
    auto put = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) dictionary.set(key, Value(*value));
    };
    std::optional<std::string> refresh = refreshToken();
    put(kRefreshTokenKey, refresh);
    if (!refresh) put(kAccessTokenKey, accessToken());
    put(kServiceProviderKey, serviceProvider());
    put(kUserEmailKey, userEmail());
    put(kUserEmailIsVerifiedKey, userEmailIsVerified());
    put(kScopeKey, scope());
    return encodedQueryParametersForDictionary(dictionary);
}

// Reads the stored form back through the same path as a form-text token reply.
void GTMOAuth2Authentication::setKeysForPersistenceResponseString(std::string_view text) { setKeysForResponseString(text); }

// Needs a refresh token to be present (even an empty one) and returns false otherwise. Clearing
// the access token and expiry makes shouldRefreshAccessToken true, so the next authorize starts a
// refresh.
bool GTMOAuth2Authentication::primeForRefreshNow() {
    std::lock_guard lock(mutex_);
    if (!refreshToken()) return false;
    setAccessToken(std::nullopt);
    setExpiresIn(std::nullopt);
    expirationDate_.reset();
    setErrorString(std::nullopt);
    return true;
}

// Drops the tokens, codes, error and user fields but keeps the provider, scope, token type and the
// client configuration.
void GTMOAuth2Authentication::reset() {
    std::lock_guard lock(mutex_);
    for (std::string_view key : {kCodeKey, kAccessTokenKey, kRefreshTokenKey, kAssertionKey, kExpiresInKey, kErrorKey,
                                 kUserEmailKey, kUserEmailIsVerifiedKey})
        parameters_.remove(key);
    expirationDate_.reset();
}

// ---- authorizing

void GTMOAuth2Authentication::authorizeRequest(std::shared_ptr<URLRequest> request, Delegate delegate,
                                               FinishedSelector selector) {
    authorizeRequestArgs(Args::onThisThread(std::move(request), std::move(delegate), std::move(selector)));
}

void GTMOAuth2Authentication::authorizeRequest(std::shared_ptr<URLRequest> request, CompletionHandler handler) {
    authorizeRequestArgs(Args::onThisThread(std::move(request), std::move(handler)));
}

// Never starts a refresh: it signs with whatever access token is held, or fails at once.
bool GTMOAuth2Authentication::authorizeRequest(URLRequest& request) {
    // The request object is the caller's; sign a shared copy and hand the
    // header back.
    auto shared = std::make_shared<URLRequest>(request);
    auto args = Args::argsWithRequest(shared, nullptr, nullptr, nullptr, nullptr);
    bool signedNow = authorizeRequestImmediateArgs(args);
    if (signedNow) request.setValue(shared->valueForHTTPHeaderField("Authorization"), "Authorization");
    return signedNow;
}

bool GTMOAuth2Authentication::authorizeRequest(const std::shared_ptr<URLRequest>& request, Completion finished) {
    authorizeRequestArgs(Args::forFetcher(request, std::move(finished)));
    return true;
}

// When a refresh is due and one is already running, the request joins the queue. Otherwise a new
// token fetch starts and the request is queued only if the fetch started. When no fetch starts,
// the request falls through and is signed, or failed, right away with the token at hand.
bool GTMOAuth2Authentication::authorizeRequestArgs(const std::shared_ptr<Args>& args) {
    std::lock_guard lock(mutex_);
    if (shouldRefreshAccessToken()) {
        if (refreshFetcher_) {
            authorizationQueue_.push_back(args);
        } else {
            std::weak_ptr<GTMOAuth2Authentication> weak = weak_from_this();
            // The refresh's finish handler is finishedRefresh, which signs the whole queue.
            auto fetcher = beginTokenFetchWithDelegate(
                shared_from_this(), [](GTMOAuth2Authentication& auth, const std::shared_ptr<GTMHTTPFetcher>& f,
                                       const MaybeError& error) { auth.finishedRefresh(f, error); });
            refreshFetcher_ = fetcher;
            if (fetcher) authorizationQueue_.push_back(args);
        }
        if (refreshFetcher_) return true;
    }
    return authorizeRequestImmediateArgs(args);
}

// Signs when the request is https (compared without case) or shouldAuthorizeAllRequests is set.
// Otherwise the error is -1004 for a request it may not sign, or -1001 when it may but holds no
// access token. An error already in args, such as one a failed refresh left, is kept rather than
// replaced.
bool GTMOAuth2Authentication::authorizeRequestImmediateArgs(const std::shared_ptr<Args>& args) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<URLRequest>& request = args->request;
    bool mayAuthorize = shouldAuthorizeAllRequests_ ||
                        (request && platform::equalsIgnoringASCIICase(request->url().scheme(), "https"));
    std::optional<std::string> token = accessToken();
    if (mayAuthorize && nonEmpty(token)) {
        if (request) request->setValue("Bearer " + *token, "Authorization");
        args->error.reset();  // also one that a failed refresh left
    } else if (!args->error) {
        Value userInfo = Value::dictionary();
        if (request) userInfo.set(kGTMOAuth2ErrorRequestKey, Value(request->url().absoluteString()));
        args->error = Error(std::string(kGTMOAuth2ErrorDomain),
                            mayAuthorize ? kGTMOAuth2ErrorAuthorizationFailed : kGTMOAuth2ErrorUnauthorizableRequest,
                            std::move(userInfo));
    }
    // The requester is called back on success and on failure alike; the return value only mirrors
    // whether an error remains.
    Args::callBack(shared_from_this(), args);
    return !args->error;
}

// Runs when the refresh fetch ends; by then tokenFetcherFinished has merged any reply into
// parameters_.
void GTMOAuth2Authentication::finishedRefresh(const std::shared_ptr<GTMHTTPFetcher>&, const MaybeError& error) {
    std::lock_guard lock(mutex_);
    refreshFetcher_.reset();
    // The queue is moved out and the member cleared, so requests that arrive while callbacks run
    // start a fresh queue instead of joining this pass.
    auto queue = std::move(authorizationQueue_);
    authorizationQueue_.clear();
    bool haveToken = nonEmpty(accessToken());
    // The refreshed notification is posted only when the fetch had no error and an access token is
    // now held.
    if (haveToken && !error) platform::NotificationCenter::defaultCenter().post(kGTMOAuth2AccessTokenRefreshed, this);
    for (const auto& args : queue) {
        // Without a token, each queued request inherits the refresh error unless it already had
        // one; with a token, signing clears any error.
        if (!haveToken && !args->error) args->error = error;
        authorizeRequestImmediateArgs(args);
    }
}

// Looks only for a non-empty Authorization header, not at whether it came from this object.
bool GTMOAuth2Authentication::isAuthorizedRequest(const URLRequest& request) {
    std::optional<std::string> header = request.valueForHTTPHeaderField("Authorization");
    return header && !header->empty();
}

// Matches by shared_ptr identity, so a different request object with the same URL does not count.
bool GTMOAuth2Authentication::isAuthorizingRequest(const std::shared_ptr<URLRequest>& request) {
    std::lock_guard lock(mutex_);
    return std::any_of(authorizationQueue_.begin(), authorizationQueue_.end(),
                       [&](const auto& args) { return args->request == request; });
}

namespace {
// Stops a fetch on the thread it runs on.
void stopOnItsThread(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    // A fetch tied to another thread's loop is stopped by posting to that loop; otherwise it is
    // stopped here.
    const auto& loop = fetcher->thread();
    if (loop && !loop->isCurrent())
        loop->post([fetcher] { fetcher->stopFetching(); });
    else
        fetcher->stopFetching();
}
}  // namespace

// The fetcher is taken out under the lock and stopped after it is released. Queued requests are
// dropped without being called back.
void GTMOAuth2Authentication::stopAuthorization() {
    std::shared_ptr<GTMHTTPFetcher> fetcher;
    {
        std::lock_guard lock(mutex_);
        authorizationQueue_.clear();
        fetcher = std::move(refreshFetcher_);
        refreshFetcher_.reset();
    }
    if (fetcher) stopOnItsThread(fetcher);
}

void GTMOAuth2Authentication::stopAuthorizationForRequest(const std::shared_ptr<URLRequest>& request) {
    std::lock_guard lock(mutex_);
    // Removes the request from the queue without calling it back; a refresh already running goes
    // on.
    std::erase_if(authorizationQueue_, [&](const auto& args) { return args->request == request; });
}

void GTMOAuth2Authentication::waitForCompletionWithTimeout(double seconds) {
    // Copies the fetcher under the lock and waits without holding it, since finishedRefresh needs
    // the lock to finish.
    if (auto fetcher = refreshFetcher()) fetcher->waitForCompletionWithTimeout(seconds);
}

std::shared_ptr<GTMHTTPFetcher> GTMOAuth2Authentication::refreshFetcher() const {
    std::lock_guard lock(mutex_);
    return refreshFetcher_;
}

// ---- token fetches

std::shared_ptr<GTMHTTPFetcher> GTMOAuth2Authentication::makeFetcher(const URLRequest& request) {
    if (auto service = fetcherService()) {
        auto fetcher = service->fetcherWithRequest(request);
        // The token request's own authorizer is cleared, so it is not itself routed through an
        // authorizer.
        fetcher->setAuthorizer(nullptr);
        return fetcher;
    }
    return GTMHTTPFetcher::fetcherWithRequest(request);
}

// The fields are chosen by what is held: a refresh token first, then a code, then an assertion.
// With none of them, nothing is sent and the selector is not called.
std::shared_ptr<GTMHTTPFetcher> GTMOAuth2Authentication::beginTokenFetchWithDelegate(Delegate delegate,
                                                                                     TokenFetchSelector selector) {
    std::unique_lock lock(mutex_);
    Value fields = Value::dictionary();
    std::string_view type;
    std::string host = tokenURL_ ? tokenURL_->host() : std::string();
    std::string comment;
    if (auto refresh = refreshToken(); nonEmpty(refresh)) {
        fields.set("grant_type", "refresh_token");
        fields.set(kRefreshTokenKey, *refresh);
        type = kGTMOAuth2FetchTypeRefresh;
        comment = fmt::format("refresh token for {}", host);
    } else if (auto code = this->code(); nonEmpty(code)) {
        fields.set("grant_type", "authorization_code");
        fields.set(kCodeKey, *code);
        if (nonEmpty(redirectURI_)) fields.set("redirect_uri", *redirectURI_);
        if (auto s = scope(); nonEmpty(s)) fields.set(kScopeKey, *s);
        type = kGTMOAuth2FetchTypeToken;
        comment = fmt::format("fetch tokens for {}", host);
    } else if (auto assertion = this->assertion(); nonEmpty(assertion)) {
        fields.set(kAssertionKey, *assertion);
        fields.set("grant_type", kGTMOAuth2JWTBearerGrantType);
        type = kGTMOAuth2FetchTypeAssertion;
        comment = fmt::format("fetch tokens for {}", host);
    } else {
        return nullptr;
    }
    // Client credentials and extra parameters are added to every grant type. Extra parameters are
    // applied last, so they replace any field of the same name.
    if (nonEmpty(clientID_)) fields.set("client_id", *clientID_);
    if (nonEmpty(clientSecret_)) fields.set("client_secret", *clientSecret_);
    if (additionalTokenRequestParameters_.isDictionary())
        for (const auto& [key, value] : additionalTokenRequestParameters_.asDictionary()) fields.set(key, value);

    std::shared_ptr<GTMHTTPFetcher> fetcher;
    if (tokenURL_) {
        URLRequest request(*tokenURL_);
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setValue(userAgent(), "User-Agent");
        fetcher = makeFetcher(request);
    }
    // With no token URL, or no fetcher made, the selector hears "com.google.HTTPStatus" -1 at
    // once. This call's hold on the lock is released before that callback runs.
    if (!fetcher) {
        lock.unlock();
        if (selector) selector(*this, nullptr, Error(std::string(kGTMHTTPFetcherStatusDomain), -1));
        return nullptr;
    }
    // The body is sorted form text, for a refresh:
    // client_id=…&client_secret=…&grant_type=refresh_token&refresh_token=….
    std::string body = encodedQueryParametersForDictionary(fields);
    fetcher->setPostData(Data(body.begin(), body.end()));
    fetcher->setRetryEnabled(true);
    fetcher->setMaxRetryInterval(15.0);
    fetcher->setComment(comment);
    // The delegate, selector and type ride on the fetcher as properties and are read back by
    // tokenFetcherFinished.
    fetcher->setProperty(kDelegateProperty, delegate);
    fetcher->setProperty(kSelectorProperty, selector);
    fetcher->setProperty(kFetchTypeProperty, std::string(type));
    lock.unlock();

    auto self = shared_from_this();
    bool started = fetcher->beginFetchWithDelegate(
        self, [](GTMHTTPFetcher& f, const std::optional<Data>& data, const MaybeError& error) {
            // The authentication is recovered from the fetcher's delegate, so a fetcher whose
            // delegate is gone finishes without a call.
            auto auth = std::static_pointer_cast<GTMOAuth2Authentication>(f.delegate());
            if (auth) auth->tokenFetcherFinished(f, data, error);
        });
    // A fetch that cannot start has told the caller through tokenFetcherFinished.
    if (!started) return nullptr;
    // The started notification is sent only for a fetch that began.
    notifyFetchIsRunning(true, fetcher, type);
    return fetcher;
}

void GTMOAuth2Authentication::tokenFetcherFinished(GTMHTTPFetcher& fetcherRef, const std::optional<Data>& data,
                                                   MaybeError error) {
    // The fetcher is held by shared_ptr for the rest of the method, so it stays alive while its
    // properties are read and cleared.
    auto fetcher = fetcherRef.shared_from_this();
    std::string type;
    if (auto t = fetcher->propertyForKey(kFetchTypeProperty); t.has_value()) type = std::any_cast<std::string>(t);
    notifyFetchIsRunning(false, fetcher, type);

    bool isJSON = false;
    // Replies with a Content-Type starting with application/json, in any case, are read as JSON;
    // any other reply is read as form text.
    if (auto headers = fetcher->responseHeaders())
        isJSON = platform::hasPrefixIgnoringASCIICase(headers->value("Content-Type").value_or(""), "application/json");
    bool hasData = data && !data->empty();
    if (!error) {
        if (hasData) {
            if (isJSON)
                setKeysForResponseJSONData(*data);
            else
                setKeysForResponseString(text(*data));
        }
    } else if (hasData) {
        // On a failed fetch, a non-empty JSON object in the body is added to the error's userInfo
        // under "json". The error's own userInfo entries are copied after it, so they win on a
        // clashing key.
        auto json = dictionaryWithJSONData(*data);
        if (json && json->size() > 0) {
            Value userInfo = Value::dictionary();
            userInfo.set(kGTMOAuth2ErrorJSONKey, *json);
            if (error->userInfo.isDictionary())
                for (const auto& [key, value] : error->userInfo.asDictionary()) userInfo.set(key, value);
            error = Error(error->domain, error->code, std::move(userInfo));
        }
    }

    Delegate delegate;
    TokenFetchSelector selector;
    if (auto d = fetcher->propertyForKey(kDelegateProperty); d.has_value()) delegate = std::any_cast<Delegate>(d);
    if (auto s = fetcher->propertyForKey(kSelectorProperty); s.has_value()) selector = std::any_cast<TokenFetchSelector>(s);
    // The delegate and selector are cleared after being read, so each fetch calls back at most
    // once and the fetcher stops holding them.
    fetcher->setProperty(kDelegateProperty, std::any());
    fetcher->setProperty(kSelectorProperty, std::any());
    // The selector runs only when both the delegate and the selector were set.
    if (delegate && selector) selector(*this, fetcher, error);
}

void GTMOAuth2Authentication::notifyFetchIsRunning(bool isStarting, const std::shared_ptr<GTMHTTPFetcher>& fetcher,
                                                   std::optional<std::string_view> type) {
    Value userInfo = Value::dictionary();
    // The fetcher's address as an integer, for observers to compare with a fetcher they hold; an
    // empty type is left out.
    userInfo.set(kGTMOAuth2FetcherKey, Value(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fetcher.get()))));
    if (type && !type->empty()) userInfo.set(kGTMOAuth2FetchTypeKey, Value(*type));
    platform::NotificationCenter::defaultCenter().post(isStarting ? kGTMOAuth2FetchStarted : kGTMOAuth2FetchStopped,
                                                       this, std::move(userInfo));
}

// ---- form text

std::optional<std::string> GTMOAuth2Authentication::encodedOAuthValueForString(const std::optional<std::string>& text) {
    // None in gives none out; otherwise characters outside platform::kUnreservedSet are
    // percent-escaped.
    if (!text) return std::nullopt;
    return platform::percentEncode(*text, platform::kUnreservedSet);
}

std::string GTMOAuth2Authentication::unencodedOAuthParameterForString(std::string_view text) {
    auto decoded = platform::percentDecode(text);
    // Text whose escapes do not decode is returned unchanged.
    return decoded ? *decoded : std::string(text);
}

std::string GTMOAuth2Authentication::encodedQueryParametersForDictionary(const Value& dictionary) {
    // A non-dictionary gives an empty string.
    if (!dictionary.isDictionary()) return {};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : dictionary.asDictionary())
        entries.emplace_back(key, value.isString() ? value.asString() : value.toString());
    // The sort is on lowercased keys and stable, so "client_id", "Code", "grant_type" come out in
    // that order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return platform::asciiLowercase(a.first) < platform::asciiLowercase(b.first);
    });
    std::string out;
    for (const auto& [key, value] : entries) {
        if (!out.empty()) out += '&';
        out += *encodedOAuthValueForString(key) + "=" + *encodedOAuthValueForString(value);
    }
    return out;
}

std::optional<Value> GTMOAuth2Authentication::dictionaryWithResponseString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Value dictionary = Value::dictionary();
    std::string_view rest = *text;
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        // Empty pieces are skipped, and a piece without '=' gets an empty value: "x=1&&y&z=2"
        // gives x "1", y "" and z "2". Only the first '=' splits, so "a=b=c" gives a the value
        // "b=c".
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string_view key = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            // A piece whose escapes do not decode is left out.
            auto k = platform::percentDecode(key);
            auto v = platform::percentDecode(value);
            if (k && v) dictionary.set(*k, Value(*v));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return dictionary;
}

std::optional<Value> GTMOAuth2Authentication::dictionaryWithResponseData(std::span<const std::uint8_t> data) {
    std::string s = text(data);
    // Bytes that are not valid UTF-8 give none, not an empty dictionary.
    if (!platform::isValidUTF8(s)) return std::nullopt;
    return dictionaryWithResponseString(s);
}

// Joins with single spaces: {"email", "profile"} gives "email profile". An empty first entry adds
// nothing, while a later empty entry adds a space.
std::string GTMOAuth2Authentication::scopeWithStrings(std::initializer_list<std::string_view> scopes) {
    std::string out;
    for (std::string_view s : scopes) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

std::string GTMOAuth2Authentication::scopeWithStrings(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

std::optional<Value> GTMOAuth2Authentication::dictionaryWithJSONData(std::span<const std::uint8_t> data) const {
    auto parsed = platform::JSONSerialization::JSONObjectWithData(data);
    // Only a JSON object is accepted; a parse failure or a top-level array gives none.
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    return *parsed;
}
