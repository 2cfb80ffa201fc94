#pragma once

// How an OAuth API gets its access token. The method is chosen by the
// authentication URL's domain from an "oauthAutoConfig" dictionary:
//   { "<domain>": { "MPOAuthAuthenticationPreferredMethods": ["MPOAuthAuthenticationMethodOAuth"],
//                   "MPOAuthAuthenticationMethodOAuth": { "MPOAuthRequestTokenURL": ...,
//                       "MPOAuthUserAuthorizationURL": ..., "MPOAuthAccessTokenURL": ... } } }
// The first domain (in key order) the URL matches wins; without a match
// the OAuth method has no configuration.
//
// A method holds its API weakly, and its refresh timer (on the clock seam)
// repeats until the method goes.

#include <memory>
#include <optional>
#include <string>

#include "platform/Timer.h"
#include "platform/URL.h"
#include "platform/Value.h"

class MPOAuthAPI;

class MPOAuthAuthenticationMethod {
public:
    // initWithAPI:forURL: on the base class: the method of the URL's domain.
    static std::shared_ptr<MPOAuthAuthenticationMethod> forURL(const std::shared_ptr<MPOAuthAPI>& api,
                                                               const platform::URL& url,
                                                               const platform::Value& autoConfig);
    // The class name and configuration for the URL.
    static std::pair<std::string, platform::Value> authorizationMethodClassForURL(const platform::URL& url,
                                                                                  const platform::Value& autoConfig);
    virtual ~MPOAuthAuthenticationMethod();

    std::shared_ptr<MPOAuthAPI> oauthAPI() const { return api_.lock(); }
    const std::optional<platform::URL>& oauthGetAccessTokenURL() const { return accessTokenURL_; }
    // The base class raises MPOAuthNotImplementedException.
    virtual void authenticate();
    // Schedules the repeating refresh (once; seconds above 0).
    void setTokenRefreshInterval(double seconds);
    bool hasRefreshTimer() const { return refreshTimer_ != nullptr; }
    // Loads the access-token URL with "oauth_session_handle" when the store has one.
    void refreshAccessToken();

protected:
    explicit MPOAuthAuthenticationMethod(const std::shared_ptr<MPOAuthAPI>& api) : api_(api) {}
    std::weak_ptr<MPOAuthAPI> api_;
    std::optional<platform::URL> accessTokenURL_;
    std::shared_ptr<platform::Timer> refreshTimer_;
};
