#pragma once

// GTMOAuth2Authentication holds one user's OAuth 2 tokens for one provider
// and signs HTTP requests with them ("Authorization: Bearer <token>"). It is
// the authorizer a GTMHTTPFetcher or a GTLService calls before a request goes
// out: when the access token is missing or runs out within a minute and a
// refresh token (or an assertion) is at hand, it first fetches a new token
// from the token endpoint, keeping the requests that arrive meanwhile in a
// queue, and signs them all in order when the answer is in. It also makes
// the code-for-token exchange of the sign-in flow (GTMOAuth2SignIn), merges
// token replies (JSON or form text) and writes the form text that the
// keychain keeps (persistenceResponseString).
//
// Threads: any thread may ask for a signature; the queue, the tokens and the
// refresh fetch are guarded by one recursive lock, the refresh runs on the
// run loop of the thread that started it, and each requester is called back
// on its own run loop (at once when that is the calling thread).
//
// Safety: tokens, the client secret and codes are secrets: description()
// names which are present but never shows them, and nothing here logs them.
// Plain http requests are refused (-1004) unless shouldAuthorizeAllRequests
// is set, so a token never crosses the network in clear by accident.

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "GTMAuthorizationArgs.h"
#include "GTMFetcherAuthorizationProtocol.h"
#include "GTMHTTPFetcher.h"
#include "platform/Error.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/Value.h"

// Errors.
inline constexpr std::string_view kGTMOAuth2ErrorDomain = "com.google.GTMOAuth2";
inline constexpr std::string_view kGTMOAuth2ErrorMessageKey = "error";
inline constexpr std::string_view kGTMOAuth2ErrorRequestKey = "request";
inline constexpr std::string_view kGTMOAuth2ErrorJSONKey = "json";
enum : std::int64_t {
    kGTMOAuth2ErrorWindowClosed = -1000,
    kGTMOAuth2ErrorAuthorizationFailed = -1001,
    kGTMOAuth2ErrorTokenExpired = -1002,
    kGTMOAuth2ErrorTokenUnavailable = -1003,
    kGTMOAuth2ErrorUnauthorizableRequest = -1004,
};

// Notifications (object: the authentication, or the sign-in for
// kGTMOAuth2UserSignedIn).
inline constexpr const char* kGTMOAuth2AccessTokenRefreshed = "kGTMOAuth2AccessTokenRefreshed";
inline constexpr const char* kGTMOAuth2RefreshTokenChanged = "kGTMOAuth2RefreshTokenChanged";
inline constexpr const char* kGTMOAuth2FetchStarted = "kGTMOAuth2FetchStarted";
inline constexpr const char* kGTMOAuth2FetchStopped = "kGTMOAuth2FetchStopped";
inline constexpr const char* kGTMOAuth2UserSignedIn = "kGTMOAuth2UserSignedIn";
// userInfo of the fetch notifications: "fetcher" (the fetcher's address as
// an integer, to compare with the fetcher an observer knows) and "FetchType".
inline constexpr std::string_view kGTMOAuth2FetcherKey = "fetcher";
inline constexpr std::string_view kGTMOAuth2FetchTypeKey = "FetchType";
inline constexpr std::string_view kGTMOAuth2FetchTypeToken = "token";
inline constexpr std::string_view kGTMOAuth2FetchTypeRefresh = "refresh";
inline constexpr std::string_view kGTMOAuth2FetchTypeAssertion = "assertion";
inline constexpr std::string_view kGTMOAuth2FetchTypeUserInfo = "userInfo";

// The JWT bearer grant of the OAuth JWT bearer profile.
inline constexpr std::string_view kGTMOAuth2JWTBearerGrantType = "http://oauth.net/grant_type/jwt/1.0/bearer";

class GTMOAuth2Authentication;

using GTMOAuth2AuthorizationArgs = GTMAuthorizationArgs<GTMOAuth2Authentication>;

class GTMOAuth2Authentication : public GTMFetcherAuthorizationProtocol,
                                public std::enable_shared_from_this<GTMOAuth2Authentication> {
public:
    using Error = platform::Error;
    using MaybeError = std::optional<Error>;
    using URLRequest = platform::URLRequest;
    using Args = GTMOAuth2AuthorizationArgs;
    using Delegate = std::shared_ptr<void>;
    // authorizer:request:finishedWithError:
    using FinishedSelector = Args::Selector;
    using CompletionHandler = Args::CompletionHandler;
    // (auth, fetcher or none when nothing could be sent, error)
    using TokenFetchSelector = std::function<void(GTMOAuth2Authentication& auth,
                                                  const std::shared_ptr<GTMHTTPFetcher>& fetcher, const MaybeError& error)>;
    using Properties = std::map<std::string, std::any, std::less<>>;

    static std::shared_ptr<GTMOAuth2Authentication> create();
    static std::shared_ptr<GTMOAuth2Authentication> authenticationWithServiceProvider(
        std::optional<std::string> serviceProvider, std::optional<platform::URL> tokenURL,
        std::optional<std::string> redirectURI, std::optional<std::string> clientID,
        std::optional<std::string> clientSecret);

    GTMOAuth2Authentication(const GTMOAuth2Authentication&) = delete;
    GTMOAuth2Authentication& operator=(const GTMOAuth2Authentication&) = delete;
    ~GTMOAuth2Authentication() override;

    // ---- configuration
    std::optional<std::string> clientID() const;
    void setClientID(std::optional<std::string> value);
    std::optional<std::string> clientSecret() const;
    void setClientSecret(std::optional<std::string> value);
    std::optional<std::string> redirectURI() const;
    void setRedirectURI(std::optional<std::string> value);
    std::optional<platform::URL> tokenURL() const;
    void setTokenURL(std::optional<platform::URL> value);
    platform::Value additionalTokenRequestParameters() const;
    void setAdditionalTokenRequestParameters(platform::Value dictionary);
    bool shouldAuthorizeAllRequests() const;
    void setShouldAuthorizeAllRequests(bool on);
    const std::any& userData() const { return userData_; }
    void setUserData(std::any value) { userData_ = std::move(value); }
    void setProperty(std::string_view key, std::any value);
    std::any propertyForKey(std::string_view key) const;

    // ---- the tokens (entries of parameters(); a setter given none removes the key)
    platform::Value parameters() const;  // a copy
    std::optional<std::string> accessToken() const;
    void setAccessToken(std::optional<std::string> value);
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(std::optional<std::string> value);
    std::optional<std::string> code() const;
    void setCode(std::optional<std::string> value);
    std::optional<std::string> assertion() const;
    void setAssertion(std::optional<std::string> value);
    std::optional<std::string> errorString() const;
    void setErrorString(std::optional<std::string> value);
    std::optional<std::string> tokenType() const;
    void setTokenType(std::optional<std::string> value);
    std::optional<std::string> scope() const;
    void setScope(std::optional<std::string> value);
    std::optional<std::string> serviceProvider() const;
    void setServiceProvider(std::optional<std::string> value);
    std::optional<std::string> userEmail() const override;
    void setUserEmail(std::optional<std::string> value);
    std::optional<std::string> userEmailIsVerified() const;
    void setUserEmailIsVerified(std::optional<std::string> value);
    // Whole seconds; setting it also sets expirationDate (now + n, or none
    // for none or 0).
    std::optional<std::int64_t> expiresIn() const;
    void setExpiresIn(std::optional<std::int64_t> seconds);
    // Seconds since 1970 on the platform clock.
    std::optional<double> expirationDate() const;
    void setExpirationDate(std::optional<double> date);

    bool canAuthorize() const;
    bool shouldRefreshAccessToken() const;
    // "oauth2-client", then the main bundle's identifier and version.
    std::string userAgent() const;
    // "GTMOAuth2Authentication 0x...: {accessToken="...", ...}" naming which
    // tokens are present; their values are shown as "_snip_".
    std::string description() const;

    // ---- token replies and the stored form
    void setKeysForResponseDictionary(const platform::Value& dictionary);
    void setKeysForResponseString(std::string_view formText);
    void setKeysForResponseJSONData(std::span<const std::uint8_t> data);
    std::string persistenceResponseString() const;
    void setKeysForPersistenceResponseString(std::string_view text);
    bool primeForRefreshNow();
    void reset();

    // ---- authorizing (the asynchronous forms call back on the calling thread's run loop)
    void authorizeRequest(std::shared_ptr<URLRequest> request, Delegate delegate, FinishedSelector selector);
    void authorizeRequest(std::shared_ptr<URLRequest> request, CompletionHandler handler);
    // Signs now without refreshing; true when it did.
    bool authorizeRequest(URLRequest& request);
    bool authorizeRequestArgs(const std::shared_ptr<Args>& args);
    bool authorizeRequestImmediateArgs(const std::shared_ptr<Args>& args);
    void waitForCompletionWithTimeout(double seconds);
    std::shared_ptr<GTMHTTPFetcher> refreshFetcher() const;

    // GTMFetcherAuthorizationProtocol
    bool isAuthorizedRequest(const URLRequest& request) override;
    bool authorizeRequest(const std::shared_ptr<URLRequest>& request, Completion finished) override;
    bool isAuthorizingRequest(const std::shared_ptr<URLRequest>& request) override;
    void stopAuthorization() override;
    void stopAuthorizationForRequest(const std::shared_ptr<URLRequest>& request) override;
    std::optional<bool> primeForRefresh() override { return primeForRefreshNow(); }
    bool respondsToFetcherService() const override { return true; }
    std::shared_ptr<GTMHTTPFetcherServiceProtocol> fetcherService() const override;
    void setFetcherService(const std::weak_ptr<GTMHTTPFetcherServiceProtocol>& service) override;

    // ---- token fetches
    // Starts the request the tokens at hand call for (refresh token, code,
    // assertion, in that order) and answers its fetcher; none when there is
    // nothing to send or it could not start (the selector then heard
    // "com.google.HTTPStatus" -1 at once).
    std::shared_ptr<GTMHTTPFetcher> beginTokenFetchWithDelegate(Delegate delegate, TokenFetchSelector selector);
    void notifyFetchIsRunning(bool isStarting, const std::shared_ptr<GTMHTTPFetcher>& fetcher,
                              std::optional<std::string_view> type);

    // ---- form text
    static std::optional<std::string> encodedOAuthValueForString(const std::optional<std::string>& text);
    static std::string unencodedOAuthParameterForString(std::string_view text);
    static std::string encodedQueryParametersForDictionary(const platform::Value& dictionary);
    static std::optional<platform::Value> dictionaryWithResponseString(const std::optional<std::string>& text);
    static std::optional<platform::Value> dictionaryWithResponseData(std::span<const std::uint8_t> data);
    static std::string scopeWithStrings(std::initializer_list<std::string_view> scopes);
    static std::string scopeWithStrings(const std::vector<std::string>& scopes);
    std::optional<platform::Value> dictionaryWithJSONData(std::span<const std::uint8_t> data) const;

protected:
    GTMOAuth2Authentication();

private:
    std::optional<std::string> stringParameter(std::string_view key) const;
    void setStringParameter(std::string_view key, std::optional<std::string> value);
    void updateExpirationDateLocked();
    void finishedRefresh(const std::shared_ptr<GTMHTTPFetcher>& fetcher, const MaybeError& error);
    void tokenFetcherFinished(GTMHTTPFetcher& fetcher, const std::optional<platform::Data>& data, MaybeError error);
    std::shared_ptr<GTMHTTPFetcher> makeFetcher(const URLRequest& request);

    mutable std::recursive_mutex mutex_;
    std::optional<std::string> clientID_;
    std::optional<std::string> clientSecret_;
    std::optional<std::string> redirectURI_;
    std::optional<platform::URL> tokenURL_;
    platform::Value parameters_ = platform::Value::dictionary();
    std::optional<double> expirationDate_;
    platform::Value additionalTokenRequestParameters_;
    std::shared_ptr<GTMHTTPFetcher> refreshFetcher_;
    std::vector<std::shared_ptr<Args>> authorizationQueue_;
    std::weak_ptr<GTMHTTPFetcherServiceProtocol> fetcherService_;
    bool shouldAuthorizeAllRequests_ = false;
    std::any userData_;
    Properties properties_;
};
