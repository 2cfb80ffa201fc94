/*
 * Runs an OAuth 2 authorization-code sign-in with state and an S256 PKCE challenge. It builds the
 * authorization page request and hands it to the delegate through webRequestSelector. The answer
 * is recognized either from a redirect to the redirect URI or from a page title ending in
 * "code=...". handleCallbackReached checks state, copies only code and error into the
 * authentication and starts the token exchange. exchangeFinished clears the verifier and code and
 * may fetch user info. Every ending goes through invokeFinalCallbackWithError, which calls
 * finishedSelector at most once. While the page is open, a reachability watcher on the
 * authorization host posts network-lost and network-found notifications. Instances are always held
 * by shared_ptr, because the callbacks rely on shared_from_this and weak pointers.
 */
#include "GTMOAuth2SignIn.h"

#include <algorithm>

#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/NotificationCenter.h"
#include "platform/Random.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/json/JSONSerialization.h"

using platform::Data;
using platform::Error;
using platform::URL;
using platform::URLRequest;
using platform::Value;

namespace {

constexpr std::string_view kService = "Google";
constexpr std::string_view kCodeVerifierKey = "code_verifier";

// None and an empty string both count as no text.
bool hasText(const std::optional<std::string>& s) { return s && !s->empty(); }

URL settingURL(std::string_view hostKey, std::string_view path) {
    return *URL::parse("https://" + platform::ServiceSettings::string(kService, hostKey) + std::string(path));
}

// Bytes as base64url without padding (RFC 7636 verifiers and challenges).
std::string base64URL(const Data& bytes) {
    // Standard base64 is converted by mapping '+' to '-' and '/' to '_', then dropping the
    // trailing '='. A 32-byte digest encodes to 44 characters with one '=' and ends up as 43.
    std::string text = platform::base64Encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// 24 bytes give a 32-character state; 48 bytes give a 64-character verifier, inside the 43 to 128
// range RFC 7636 allows.
std::string randomToken(std::size_t bytes) { return base64URL(platform::Random::bytes(bytes)); }

// The challenge is base64url of the SHA-256 of the verifier's text, so it is always 43 characters.
std::string challengeFor(const std::string& verifier) { return base64URL(platform::Digest::sha256(verifier)); }

// Missing and non-string values both read as empty, and callers treat them as absent.
std::string stringOf(const Value* v) { return v && v->isString() ? v->asString() : std::string(); }

Error oauthError(std::int64_t code, Value userInfo = Value::dictionary()) {
    return Error(std::string(kGTMOAuth2ErrorDomain), code, std::move(userInfo));
}

}  // namespace

// ---- endpoints

URL GTMOAuth2SignIn::googleAuthorizationURL() { return settingURL("AccountsHost", "/o/oauth2/auth"); }
URL GTMOAuth2SignIn::googleTokenURL() { return settingURL("AccountsHost", "/o/oauth2/token"); }
URL GTMOAuth2SignIn::googleRevocationURL() { return settingURL("AccountsHost", "/o/oauth2/revoke"); }
URL GTMOAuth2SignIn::googleUserInfoURL() { return settingURL("APIsHost", "/oauth2/v1/userinfo"); }

// requestRedirectedToRequest refuses to match this out-of-band URI, so answers for it can only
// arrive through titleChanged.
const std::string& GTMOAuth2SignIn::nativeClientRedirectURI() {
    static const std::string uri = "urn:ietf:wg:oauth:2.0:oob";
    return uri;
}

std::string GTMOAuth2SignIn::googleUserInfoEmailScope() {
    return settingURL("APIsHost", "/auth/userinfo.email").absoluteString();
}

std::string GTMOAuth2SignIn::googleUserInfoProfileScope() {
    return settingURL("APIsHost", "/auth/userinfo.profile").absoluteString();
}

std::shared_ptr<GTMOAuth2Authentication> GTMOAuth2SignIn::standardGoogleAuthenticationForScope(
    const std::string& scope, const std::string& clientID, const std::string& clientSecret) {
    // Routes through the shared class object, so both entry points build authentications the same
    // way.
    return GTMOAuth2SignInClass::standard()->standardGoogleAuthenticationForScope(scope, clientID, clientSecret);
}

// ---- the class as an object

std::shared_ptr<const GTMOAuth2SignInClass> GTMOAuth2SignInClass::standard() {
    // One immutable instance is shared by every caller.
    static const auto standardClass = std::make_shared<const GTMOAuth2SignInClass>();
    return standardClass;
}

std::shared_ptr<GTMOAuth2SignIn> GTMOAuth2SignInClass::signInWithAuthentication(
    std::shared_ptr<GTMOAuth2Authentication> auth, URL authorizationURL, Delegate delegate,
    WebRequestSelector webRequestSelector, FinishedSelector finishedSelector) const {
    return GTMOAuth2SignIn::create(std::move(auth), std::move(authorizationURL), std::move(delegate),
                                   std::move(webRequestSelector), std::move(finishedSelector));
}

URL GTMOAuth2SignInClass::googleAuthorizationURL() const { return GTMOAuth2SignIn::googleAuthorizationURL(); }
URL GTMOAuth2SignInClass::googleTokenURL() const { return GTMOAuth2SignIn::googleTokenURL(); }
std::string GTMOAuth2SignInClass::nativeClientRedirectURI() const { return GTMOAuth2SignIn::nativeClientRedirectURI(); }

std::shared_ptr<GTMOAuth2Authentication> GTMOAuth2SignInClass::standardGoogleAuthenticationForScope(
    const std::string& scope, const std::string& clientID, const std::string& clientSecret) const {
    // The provider name kService set here is what exchangeFinished and revocation later compare
    // against.
    auto auth = GTMOAuth2Authentication::authenticationWithServiceProvider(
        std::string(kService), googleTokenURL(), nativeClientRedirectURI(), clientID, clientSecret);
    auth->setScope(scope);
    return auth;
}

void GTMOAuth2SignInClass::revokeTokenForGoogleAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth) const {
    GTMOAuth2SignIn::revokeTokenForGoogleAuthentication(auth);
}

// ---- construction

std::shared_ptr<GTMOAuth2SignIn> GTMOAuth2SignIn::create(std::shared_ptr<GTMOAuth2Authentication> auth,
                                                         URL authorizationURL, Delegate delegate,
                                                         WebRequestSelector webRequestSelector,
                                                         FinishedSelector finishedSelector) {
    // Construction goes only through shared_ptr, which the shared_from_this calls in the callbacks
    // require.
    return std::shared_ptr<GTMOAuth2SignIn>(new GTMOAuth2SignIn(std::move(auth), std::move(authorizationURL),
                                                                std::move(delegate), std::move(webRequestSelector),
                                                                std::move(finishedSelector)));
}

GTMOAuth2SignIn::GTMOAuth2SignIn(std::shared_ptr<GTMOAuth2Authentication> auth, URL authorizationURL,
                                 Delegate delegate, WebRequestSelector webRequestSelector,
                                 FinishedSelector finishedSelector)
    : auth_(std::move(auth)),
      authorizationURL_(std::move(authorizationURL)),
      delegate_(std::move(delegate)),
      webRequestSelector_(std::move(webRequestSelector)),
      finishedSelector_(std::move(finishedSelector)) {
    // User-email fetching is turned on only when the authorization host is a subdomain of the
    // WebDomain setting, compared in lowercase. With "example.com", "accounts.example.com"
    // matches, but "example.com" itself and "badexample.com" do not.
    std::string domain = platform::asciiLowercase(platform::ServiceSettings::string(kService, "WebDomain"));
    std::string host = platform::asciiLowercase(authorizationURL_.host());
    shouldFetchGoogleUserEmail_ = !domain.empty() && host.ends_with("." + domain);
}

// Stopping here cancels the loss timer and the reachability callback together with the object.
GTMOAuth2SignIn::~GTMOAuth2SignIn() { stopReachabilityCheck(); }

// ---- the page request

Value GTMOAuth2SignIn::parametersForWebRequest() const {
    std::optional<std::string> clientID = auth_->clientID();
    std::optional<std::string> redirectURI = auth_->redirectURI();
    // Without both a client ID and a redirect URI the dictionary is empty, and startWebRequest
    // then adds no state or PKCE values.
    if (!hasText(clientID) || !hasText(redirectURI)) return Value::dictionary();
    Value params = Value::dictionary({{"response_type", "code"}, {"client_id", *clientID}});
    if (auto scope = auth_->scope(); hasText(scope)) params.set("scope", *scope);
    params.set("redirect_uri", *redirectURI);
    return params;
}

URLRequest GTMOAuth2SignIn::mutableURLRequestWithURL(const URL& url, const std::string& paramString) {
    std::string query = url.query().value_or("");
    // Parameters are appended to any existing query with '&': "?hl=en" plus "client_id=x" gives
    // "?hl=en&client_id=x".
    if (!query.empty() && !paramString.empty())
        query += "&" + paramString;
    else if (query.empty())
        query = paramString;
    std::string port = url.port() ? ":" + std::to_string(*url.port()) : std::string();
    // The text is rebuilt from scheme, host, port, path and query only, so a fragment or user info
    // is dropped.
    std::string text = url.scheme() + "://" + url.host() + port + url.path() + (query.empty() ? "" : "?" + query);
    auto parsed = URL::parse(text);
    // If the rebuilt text does not parse, the original URL goes out without the parameters.
    return URLRequest(parsed ? *parsed : url);
}

bool GTMOAuth2SignIn::startSigningIn() {
    // Scope is split on single blanks, skipping the empty words that repeated blanks produce;
    // extra is added only when no word equals it exactly.
    auto addScope = [&](const std::string& extra) {
        std::string scope = auth_->scope().value_or("");
        std::vector<std::string> words;
        for (std::size_t start = 0; start <= scope.size();) {
            std::size_t blank = scope.find(' ', start);
            std::string word = scope.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            if (!word.empty()) words.push_back(word);
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
        if (std::find(words.begin(), words.end(), extra) != words.end()) return;
        auth_->setScope(scope.empty() ? extra : GTMOAuth2Authentication::scopeWithStrings({scope, extra}));
    };
    if (shouldFetchGoogleUserEmail_) addScope(googleUserInfoEmailScope());
    if (shouldFetchGoogleUserProfile_) addScope(googleUserInfoProfileScope());
    return startWebRequest();
}

bool GTMOAuth2SignIn::startWebRequest() {
    Value params = parametersForWebRequest();
    // A new state and verifier are made on every call, so answers to an earlier request fail the
    // state check.
    if (params.size() > 0) {
        // Binds the answer to this request, and the code to this client.
        state_ = randomToken(24);
        codeVerifier_ = randomToken(48);
        params.set("state", state_);
        params.set("code_challenge", challengeFor(codeVerifier_));
        params.set("code_challenge_method", "S256");
    }
    // Additional parameters are applied last and can override any key, including state and
    // code_challenge.
    if (additionalParameters_.isDictionary())
        for (const auto& [key, value] : additionalParameters_.asDictionary()) params.set(key, value);
    URLRequest request = mutableURLRequestWithURL(authorizationURL_,
                                                  GTMOAuth2Authentication::encodedQueryParametersForDictionary(params));
    // Holding self keeps this object alive while the delegate runs, even if the delegate drops its
    // reference.
    auto self = shared_from_this();
    // The request is handed out only when both delegate and selector exist, yet the method reports
    // true either way.
    if (delegate_ && webRequestSelector_) webRequestSelector_(*this, request);
    startReachabilityCheck();
    return true;
}

// ---- the answer

bool GTMOAuth2SignIn::requestRedirectedToRequest(const URLRequest& redirectedRequest) {
    std::optional<std::string> redirectURI = auth_->redirectURI();
    // False means the redirect is not the sign-in answer.
    if (!hasText(redirectURI) || *redirectURI == nativeClientRedirectURI()) return false;
    auto redirect = URL::parse(*redirectURI);
    const URL& url = redirectedRequest.url();
    bool matches;
    if (!url.host().empty() && !url.path().empty())
        matches = redirect && platform::equalsIgnoringASCIICase(redirect->host(), url.host()) &&
                  redirect->path() == url.path();
    else
        matches = url.absoluteString() == *redirectURI;
    if (!matches) return false;
    // Later hits are still recognized as the answer, but only the first is acted on.
    if (hasHandledCallback_) return true;
    // An unparseable query becomes an empty dictionary; when state was sent, that then fails as
    // state_mismatch.
    auto answer = GTMOAuth2Authentication::dictionaryWithResponseString(url.query().value_or(""));
    handleCallbackReached(answer.value_or(Value::dictionary()));
    return true;
}

bool GTMOAuth2SignIn::titleChanged(const std::string& title, const std::optional<URL>& pageURL) {
    // Only the text after the last blank is parsed. "Success code=4/abc&state=xyz" yields code and
    // state; a title with no blank, or with neither code nor error, is ignored.
    std::size_t blank = title.rfind(' ');
    if (blank == std::string::npos) return false;
    auto answer = GTMOAuth2Authentication::dictionaryWithResponseString(title.substr(blank + 1));
    if (!answer || (stringOf(answer->get("code")).empty() && stringOf(answer->get("error")).empty())) return false;
    // Any page can title itself "code=...": only the authorization host's
    // pages are heard.
    if (!pageURL || !platform::equalsIgnoringASCIICase(pageURL->host(), authorizationURL_.host())) return false;
    if (hasHandledCallback_) return true;
    handleCallbackReached(*answer);
    return true;
}

void GTMOAuth2SignIn::handleCallbackReached(const Value& answer) {
    auto self = shared_from_this();
    hasHandledCallback_ = true;
    // The background activity lasts until the final callback has run or the sign-in is cancelled.
    finishing_ = std::make_unique<platform::BackgroundActivity>("Google sign-in");
    // The window is closed before any check, so it closes on success and on failure alike.
    closeTheWindow();

    // The check is skipped when no state was sent, which happens when the request lacked a client
    // ID or redirect URI.
    if (!state_.empty() && stringOf(answer.get("state")) != state_) {
        finishSignInWithError(oauthError(kGTMOAuth2ErrorAuthorizationFailed,
                                         Value::dictionary({{std::string(kGTMOAuth2ErrorMessageKey), "state_mismatch"}})));
        return;
    }
    // Only the answer's code and error: nothing else of a page may become
    // part of the user's tokens.
    Value taken = Value::dictionary();
    for (std::string_view key : {"code", "error"})
        if (const Value* v = answer.get(key); v && v->isString()) taken.set(key, *v);
    auth_->setKeysForResponseDictionary(taken);

    if (hasText(auth_->code())) {
        // The verifier is merged into any existing token request parameters instead of replacing
        // them.
        if (!codeVerifier_.empty()) {
            Value extra = auth_->additionalTokenRequestParameters();
            if (!extra.isDictionary()) extra = Value::dictionary();
            extra.set(kCodeVerifierKey, codeVerifier_);
            auth_->setAdditionalTokenRequestParameters(std::move(extra));
        }
        std::weak_ptr<GTMOAuth2SignIn> weak = self;
        // The weak capture keeps a pending exchange from holding the sign-in alive; if the sign-in
        // is gone, the result is dropped.
        auto fetcher = auth_->beginTokenFetchWithDelegate(
            self, [weak](GTMOAuth2Authentication&, const std::shared_ptr<GTMHTTPFetcher>& f, const MaybeError& error) {
                if (auto signIn = weak.lock()) signIn->exchangeFinished(f, error);
            });
        // A fetch that could not start has reported already.
        if (fetcher) {
            // pendingFetcher_ lets cancelSigningIn stop the exchange. The signed-in notification
            // is posted when the exchange starts, before any token arrives.
            pendingFetcher_ = fetcher;
            platform::NotificationCenter::defaultCenter().post(kGTMOAuth2UserSignedIn, this);
        }
        return;
    }
    std::optional<std::string> errorText = auth_->errorString();
    Value userInfo = Value::dictionary();
    // When the answer has no code, the error text it carried, if any, becomes the message of the
    // authorization failure.
    if (hasText(errorText)) userInfo.set(kGTMOAuth2ErrorMessageKey, *errorText);
    finishSignInWithError(oauthError(kGTMOAuth2ErrorAuthorizationFailed, std::move(userInfo)));
}

void GTMOAuth2SignIn::exchangeFinished(const std::shared_ptr<GTMHTTPFetcher>&, const MaybeError& error) {
    auto self = shared_from_this();
    pendingFetcher_.reset();
    // The verifier belonged to this exchange only.
    Value extra = auth_->additionalTokenRequestParameters();
    // Other extra parameters survive; once the verifier was the only one left, an empty Value
    // replaces the dictionary.
    if (extra.isDictionary() && extra.contains(kCodeVerifierKey)) {
        extra.remove(kCodeVerifierKey);
        auth_->setAdditionalTokenRequestParameters(extra.size() > 0 ? extra : Value());
    }
    auth_->setCode(std::nullopt);  // a code is good for one exchange
    // User info is fetched only after a successful exchange, and only for the kService provider;
    // otherwise the exchange's error, possibly none, ends the sign-in.
    if (!error && (shouldFetchGoogleUserEmail_ || shouldFetchGoogleUserProfile_) &&
        auth_->serviceProvider() == std::string(kService)) {
        fetchGoogleUserInfo();
        return;
    }
    finishSignInWithError(error);
}

std::shared_ptr<GTMHTTPFetcher> GTMOAuth2SignIn::fetcherFor(const std::shared_ptr<GTMOAuth2Authentication>& auth,
                                                            const URLRequest& request) {
    // The authentication's own fetcher service is preferred, so its settings apply to these
    // requests.
    if (auto service = auth->fetcherService()) return service->fetcherWithRequest(request);
    return GTMHTTPFetcher::fetcherWithRequest(request);
}

void GTMOAuth2SignIn::fetchGoogleUserInfo() {
    URLRequest request(googleUserInfoURL());
    request.setValue(auth_->userAgent(), "User-Agent");
    request.setValue("no-cache", "Cache-Control");
    auto fetcher = fetcherFor(auth_, request);
    // The authorizer is the fresh authentication, so the request carries the access token just
    // obtained. Retries are spaced at most 15 seconds apart.
    fetcher->setAuthorizer(auth_);
    fetcher->setRetryEnabled(true);
    fetcher->setMaxRetryInterval(15.0);
    fetcher->setComment(std::string("user info"));
    pendingFetcher_ = fetcher;
    // This running notice is paired with the stopped notice sent in userInfoFinished.
    auth_->notifyFetchIsRunning(true, fetcher, kGTMOAuth2FetchTypeUserInfo);
    auto self = shared_from_this();
    fetcher->beginFetchWithDelegate(self, [](GTMHTTPFetcher& f, const std::optional<Data>& data, const MaybeError& error) {
        // The sign-in is found again through the fetcher's delegate, which was set to self just
        // above.
        if (auto signIn = std::static_pointer_cast<GTMOAuth2SignIn>(f.delegate())) signIn->userInfoFinished(f, data, error);
    });
}

void GTMOAuth2SignIn::userInfoFinished(GTMHTTPFetcher& fetcher, const std::optional<Data>& data, const MaybeError& error) {
    auto self = shared_from_this();
    auth_->notifyFetchIsRunning(false, fetcher.shared_from_this(), kGTMOAuth2FetchTypeUserInfo);
    pendingFetcher_.reset();
    // An error, empty data or non-dictionary JSON leaves profile and email untouched. The fetch's
    // error, or none when the data was only unusable, still ends the sign-in.
    if (!error && data && !data->empty()) {
        auto parsed = platform::JSONSerialization::JSONObjectWithData(std::span<const std::uint8_t>(*data));
        if (parsed && parsed->isDictionary()) {
            userProfile_ = *parsed;
            const Value* email = parsed->get("email");
            // A missing or non-string email clears the stored email.
            auth_->setUserEmail(email && email->isString() ? std::optional<std::string>(email->asString()) : std::nullopt);
            const Value* verified = parsed->get("verified_email");
            std::optional<std::string> verifiedText;
            // The flag is stored as text: true becomes "1", false becomes "0", strings are kept,
            // numbers go through toString, and anything else clears it.
            if (verified && verified->isBool()) verifiedText = verified->asBool() ? "1" : "0";
            else if (verified && verified->isString()) verifiedText = verified->asString();
            else if (verified && verified->isNumber()) verifiedText = verified->toString();
            auth_->setUserEmailIsVerified(verifiedText);
        }
    }
    finishSignInWithError(error);
}

// ---- the end

void GTMOAuth2SignIn::finishSignInWithError(const MaybeError& error) { invokeFinalCallbackWithError(error); }

void GTMOAuth2SignIn::invokeFinalCallbackWithError(const MaybeError& error) {
    auto self = shared_from_this();
    // The activity is moved into a local, so it ends when this function returns, after the
    // selector.
    auto finishing = std::move(finishing_);  // ends once the selector has run
    // Delegate and selector are moved out before the call, so a second ending, such as
    // windowWasClosed after a finish, finds them empty and calls nothing.
    Delegate delegate = std::move(delegate_);
    FinishedSelector selector = std::move(finishedSelector_);
    delegate_.reset();
    finishedSelector_ = nullptr;
    if (delegate && selector) selector(*this, auth_, error);
}

void GTMOAuth2SignIn::windowWasClosed() {
    stopReachabilityCheck();
    // Closing the window reports kGTMOAuth2ErrorWindowClosed unless the sign-in has already
    // finished.
    finishSignInWithError(oauthError(kGTMOAuth2ErrorWindowClosed));
}

bool GTMOAuth2SignIn::loadFailedWithError(const Error& error) {
    // The failing URL is taken from either userInfo key. Only failures on the authorization URL's
    // host (ignoring case) and path end the sign-in; any other failure returns false.
    const Value* failing = error.userInfo.get("NSErrorFailingURLKey");
    if (!failing) failing = error.userInfo.get("NSErrorFailingURLStringKey");
    auto url = failing && failing->isString() ? URL::parse(failing->asString()) : std::nullopt;
    if (!url || !platform::equalsIgnoringASCIICase(url->host(), authorizationURL_.host()) ||
        url->path() != authorizationURL_.path())
        return false;
    auto self = shared_from_this();
    closeTheWindow();
    finishSignInWithError(error);
    return true;
}

void GTMOAuth2SignIn::closeTheWindow() {
    stopReachabilityCheck();
    if (delegate_ && webRequestSelector_) {
        // The copies keep delegate and selector alive in case the call clears the members. A
        // request of none tells the delegate to close its window.
        auto keep = delegate_;
        auto selector = webRequestSelector_;
        selector(*this, std::nullopt);
    }
}

void GTMOAuth2SignIn::cancelSigningIn() {
    auto self = shared_from_this();
    finishing_.reset();
    // The fetcher is moved out first, so pendingFetcher_ is already empty while stopFetching runs.
    if (auto fetcher = std::move(pendingFetcher_)) fetcher->stopFetching();
    pendingFetcher_.reset();
    auth_->stopAuthorization();
    closeTheWindow();
    // Clearing delegate and selector means no finished callback follows a cancel.
    delegate_.reset();
    finishedSelector_ = nullptr;
}

// ---- reachability of the authorization host

void GTMOAuth2SignIn::startReachabilityCheck() {
    // An interval of zero or less disables watching, and a watcher that is already running is not
    // duplicated.
    if (networkLossTimeoutInterval_ <= 0 || reachability_) return;
    auto reachability = platform::NetworkReachability::createWithName(authorizationURL_.host());
    if (!reachability) return;
    std::weak_ptr<GTMOAuth2SignIn> weak = weak_from_this();
    if (!reachability->setCallback([weak](platform::NetworkReachability&, std::uint32_t flags) {
            if (auto self = weak.lock()) self->reachabilityChanged(flags);
        }) ||
        !reachability->scheduleWithRunLoop(platform::RunLoop::current()))
        return;
    reachability_ = std::move(reachability);
}

void GTMOAuth2SignIn::stopReachabilityCheck() {
    if (networkLossTimer_) {
        networkLossTimer_->invalidate();
        networkLossTimer_.reset();
    }
    if (reachability_) {
        reachability_->unscheduleFromRunLoop();
        reachability_->setCallback(nullptr);
        reachability_.reset();
    }
}

void GTMOAuth2SignIn::reachabilityChanged(std::uint32_t flags) {
    // On loss a one-shot timer starts; the lost notice is posted only if the timer fires before
    // reachability returns.
    if (!platform::NetworkReachability::isReachable(flags)) {
        if (networkLossTimer_ || hasNotifiedNetworkLoss_) return;
        std::weak_ptr<GTMOAuth2SignIn> weak = weak_from_this();
        networkLossTimer_ = platform::Timer::schedule(networkLossTimeoutInterval_, false, [weak](platform::Timer&) {
            auto self = weak.lock();
            if (!self) return;
            self->networkLossTimer_.reset();
            // The flag keeps a single lost notice per outage.
            if (self->hasNotifiedNetworkLoss_) return;
            self->hasNotifiedNetworkLoss_ = true;
            platform::NotificationCenter::defaultCenter().post(kGTMOAuthNetworkLost, self.get());
        });
        return;
    }
    // Regaining the host cancels a pending timer and posts found only when lost had been posted.
    if (networkLossTimer_) {
        networkLossTimer_->invalidate();
        networkLossTimer_.reset();
    }
    if (hasNotifiedNetworkLoss_) {
        hasNotifiedNetworkLoss_ = false;
        platform::NotificationCenter::defaultCenter().post(kGTMOAuthNetworkFound, this);
    }
}

// ---- revocation

void GTMOAuth2SignIn::revokeTokenForGoogleAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth) {
    // Only an authorizable kService authentication sends a revocation, but every authentication
    // passed in is reset at the end.
    if (auth->canAuthorize() && auth->serviceProvider() == std::string(kService)) {
        // The refresh token, or an authentication's only token.
        std::optional<std::string> token = auth->refreshToken();
        // Falls back to the access token when the refresh token is missing or empty.
        if (!hasText(token)) token = auth->accessToken();
        URLRequest request(googleRevocationURL());
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setValue(auth->userAgent(), "User-Agent");
        std::string body = "token=" + *GTMOAuth2Authentication::encodedOAuthValueForString(token);
        auto fetcher = fetcherFor(auth, request);
        fetcher->setPostData(Data(body.begin(), body.end()));
        fetcher->setComment(std::string("revoke token"));
        // The fetcher keeps itself until its report, which nobody reads.
        fetcher->beginFetchWithCompletionHandler([fetcher](const auto&, const auto&) {});
    }
    auth->reset();
}
