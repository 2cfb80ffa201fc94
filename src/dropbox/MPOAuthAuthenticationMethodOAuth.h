#pragma once

// The three-legged OAuth 1.0 flow: request token (with "oauth_callback",
// "oob" without a callback), the user's authorization in the system browser
// (unless the delegate takes it), access token (with "oauth_verifier" when
// the delegate has one), and the refresh when "oauth_expires_in" says.
// The method hears only its own API's notifications.

#include <memory>
#include <optional>
#include <string>

#include "MPOAuthAPIRequestLoader.h"
#include "MPOAuthAuthenticationMethod.h"
#include "platform/NotificationCenter.h"

// All optional; the defaults say "not implemented".
class MPOAuthAuthenticationMethodOAuthDelegate {
public:
    virtual ~MPOAuthAuthenticationMethodOAuthDelegate() = default;
    virtual std::optional<platform::URL> callbackURLForCompletedUserAuthorization() { return std::nullopt; }
    // Empty: not implemented (the user URL opens in the browser).
    virtual std::optional<bool> automaticallyRequestAuthenticationFromURL(const platform::URL& url,
                                                                          const std::optional<platform::URL>& callback) {
        return std::nullopt;
    }
    virtual std::optional<std::string> oauthVerifierForCompletedUserAuthorization() { return std::nullopt; }
    virtual void authenticationDidFailWithError(const platform::Error& error) {}
};

inline constexpr std::string_view kMPOAuthAutomaticTokenRefreshLastExpiryDate = "MPOAuthAutomaticTokenRefreshLastExpiryDate";

class MPOAuthAuthenticationMethodOAuth : public MPOAuthAuthenticationMethod,
                                         public MPOAuthAPIRequestLoaderTarget,
                                         public std::enable_shared_from_this<MPOAuthAuthenticationMethodOAuth> {
public:
    static std::shared_ptr<MPOAuthAuthenticationMethodOAuth> create(const std::shared_ptr<MPOAuthAPI>& api,
                                                                    const platform::Value& configuration);
    ~MPOAuthAuthenticationMethodOAuth() override;

    std::shared_ptr<MPOAuthAuthenticationMethodOAuthDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MPOAuthAuthenticationMethodOAuthDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<platform::URL>& oauthRequestTokenURL() const { return requestTokenURL_; }
    const std::optional<platform::URL>& oauthAuthorizeTokenURL() const { return authorizeURL_; }
    bool oauth10aModeActive() const { return oauth10a_; }

    void authenticate() override;

    bool isInternalClient() const override { return true; }
    void loaderDidLoad(MPOAuthAPIRequestLoader& loader, const platform::Data& data) override;
    bool loaderDidFailWithError(MPOAuthAPIRequestLoader& loader, const platform::Error& error) override;

private:
    MPOAuthAuthenticationMethodOAuth(const std::shared_ptr<MPOAuthAPI>& api, const platform::Value& configuration);
    void observe();
    void requestTokenReceived(const platform::Value& userInfo);
    void requestTokenRejected();
    void accessTokenReceived(const platform::Value& userInfo);

    std::weak_ptr<MPOAuthAuthenticationMethodOAuthDelegate> delegate_;
    std::optional<platform::URL> requestTokenURL_;
    std::optional<platform::URL> authorizeURL_;
    bool oauth10a_ = false;
    bool awaitingRequestToken_ = false;
    std::vector<platform::NotificationCenter::Token> observations_;
};
