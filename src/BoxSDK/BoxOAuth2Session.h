#pragma once

// The OAuth 2 tokens of the Box client library and the grants that get
// them.
//
// Sign-in: the application shows authorizeURL() in its sign-in page; the
// service sends the browser to redirectURIString() ("boxsdk-<client id>://
// boxsdkoauth2redirect") with a code, and the page hands that URL to
// performAuthorizationCodeGrantWithReceivedURL(), which trades the code for
// tokens at the token endpoint. Each authorize URL carries a fresh random
// "state"; a redirect must bring back one that this session issued and has
// not seen back yet, or the sign-in fails without any request (a redirect
// made up elsewhere cannot plant its code). A redirect with "error", with
// neither "code" nor "error", or with a wrong state posts
// BoxOAuth2SessionDidReceiveAuthenticationError at once, on the caller's
// thread, with the text under BoxOAuth2AuthenticationErrorKey.
//
// Refresh: when the service refuses the access token, an operation asks for
// performRefreshTokenGrant() (the base does nothing; see the parallel and
// serial variants). A token answer stores the access token, its expiry (now
// plus "expires_in" seconds; now when the answer has none) and the refresh
// token; an answer without "refresh_token" keeps the one in force, so the
// user stays signed in past the next expiry.
//
// The tokens are written on the network thread and read on others (the
// screens): every token accessor takes the session's recursive lock(), the
// same lock the queue managers hold while they enqueue and the operations
// hold while they prepare a request and capture its token. The library
// never logs a token, a code or the client secret.
//
// Notifications (object: the session): BoxOAuth2SessionDidBecomeAuthenticated
// and BoxOAuth2SessionDidRefreshTokens after new tokens are stored;
// BoxOAuth2SessionDidReceiveAuthenticationError and
// BoxOAuth2SessionDidReceiveRefreshError when a grant fails (the error as
// errorAsValue() under BoxOAuth2AuthenticationErrorKey). All but the
// redirect's come on the library's network thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BoxSDKConstants.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/URLRequest.h"

class BoxAPIQueueManager;
class BoxAPIOAuth2ToJSONOperation;

class BoxOAuth2Session : public std::enable_shared_from_this<BoxOAuth2Session> {
public:
    // The queue manager is held weakly.
    BoxOAuth2Session(std::string clientID, std::string secret, std::string APIBaseURL,
                     std::shared_ptr<BoxAPIQueueManager> queueManager);
    virtual ~BoxOAuth2Session();
    BoxOAuth2Session(const BoxOAuth2Session&) = delete;
    BoxOAuth2Session& operator=(const BoxOAuth2Session&) = delete;

    // The base of the OAuth URLs (the SDK's API base URL).
    std::string APIBaseURLString() const;
    void setAPIBaseURLString(std::string base);
    std::shared_ptr<BoxAPIQueueManager> queueManager() const;
    void setQueueManager(std::shared_ptr<BoxAPIQueueManager> queueManager);

    std::string clientID() const;
    void setClientID(std::string clientID);
    std::string clientSecret() const;
    void setClientSecret(std::string secret);
    std::optional<std::string> accessToken() const;
    void setAccessToken(std::optional<std::string> token);
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(std::optional<std::string> token);
    std::optional<platform::Date> accessTokenExpiration() const;
    void setAccessTokenExpiration(std::optional<platform::Date> expiration);

    // "<base>/oauth2/authorize?response_type=code&client_id=<id>&state=<new
    // random state>&redirect_uri=<escaped redirect URI>". Each call issues a
    // new state (the last few stay valid).
    platform::URL authorizeURL();
    // "<base>/oauth2/token".
    platform::URL grantTokensURL() const;
    // "boxsdk-<client id>://boxsdkoauth2redirect".
    std::string redirectURIString() const;

    void performAuthorizationCodeGrantWithReceivedURL(const platform::URL& redirectURL);
    // Called with the access token the service refused (none: the request
    // carried none).
    virtual void performRefreshTokenGrant(const std::optional<std::string>& expiredAccessToken) {}

    // True while the access token's expiry lies strictly after now (the
    // clock seam).
    bool isAuthorized() const;
    // Adds "Authorization: Bearer <access token>" (added to a field already
    // there, never replacing it).
    void addAuthorizationParametersToRequest(platform::URLRequest& request) const;

    // The session's recursive lock.
    std::recursive_mutex& lock() const { return mutex_; }

protected:
    // A token request with the form, its blocks set, not yet enqueued.
    std::shared_ptr<BoxAPIOAuth2ToJSONOperation> tokenOperation(platform::Value form, BoxAPIJSONSuccessBlock success,
                                                                BoxAPIJSONFailureBlock failure);
    // Stores the tokens of a grant's answer.
    void storeTokens(const platform::Value& JSON);
    // Enqueues on the queue manager (nothing when there is none).
    void enqueue(const std::shared_ptr<BoxAPIOAuth2ToJSONOperation>& operation);
    // The form of a refresh grant ("invalidToken" stands for a missing
    // refresh token) and the operation that stores its answer and posts the
    // refresh notifications.
    std::shared_ptr<BoxAPIOAuth2ToJSONOperation> refreshOperation();
    void postNotification(std::string_view name, platform::Value userInfo = platform::Value());

private:
    void postAuthenticationError(platform::Value error);

    mutable std::recursive_mutex mutex_;
    std::string APIBaseURL_;
    std::weak_ptr<BoxAPIQueueManager> queueManager_;
    std::string clientID_;
    std::string clientSecret_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<platform::Date> accessTokenExpiration_;
    // States of authorize URLs not answered yet, newest last.
    std::deque<std::string> issuedStates_;
};
