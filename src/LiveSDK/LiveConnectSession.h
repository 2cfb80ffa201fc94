#pragma once

// The tokens of a signed-in user, handed to the application: the bearer
// token for API requests, the authentication token (kept, not used), the
// refresh token, the granted scopes and when the access token expires.
// Immutable. The access token lives only here, in memory.

#include <string>
#include <vector>

#include "platform/Value.h"

class LiveConnectSession {
public:
    LiveConnectSession(std::string accessToken, std::string authenticationToken, std::string refreshToken,
                       std::vector<std::string> scopes, platform::Date expires)
        : accessToken_(std::move(accessToken)),
          authenticationToken_(std::move(authenticationToken)),
          refreshToken_(std::move(refreshToken)),
          scopes_(std::move(scopes)),
          expires_(expires) {}

    const std::string& accessToken() const { return accessToken_; }
    const std::string& authenticationToken() const { return authenticationToken_; }
    const std::string& refreshToken() const { return refreshToken_; }
    const std::vector<std::string>& scopes() const { return scopes_; }
    platform::Date expires() const { return expires_; }

private:
    std::string accessToken_;
    std::string authenticationToken_;
    std::string refreshToken_;
    std::vector<std::string> scopes_;
    platform::Date expires_;
};
