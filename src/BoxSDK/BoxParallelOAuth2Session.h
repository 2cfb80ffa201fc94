#pragma once

// The session the SDK uses: operations run side by side, so several may be
// refused with the same expired token; only the first of them sends a
// refresh. The refused tokens are remembered (the set only grows); a token
// seen before asks for nothing more, as its refresh is on its way or done. A
// request that carried no access token counts as the empty token, so a
// start with only a refresh token sends one refresh, not one per request
// (the service's refresh tokens are good for one use). The decision and the
// enqueue of the refresh run under the session's lock.

#include <set>

#include "BoxOAuth2Session.h"

class BoxParallelOAuth2Session : public BoxOAuth2Session {
public:
    using BoxOAuth2Session::BoxOAuth2Session;

    std::set<std::string> expiredOAuth2Tokens() const;
    void performRefreshTokenGrant(const std::optional<std::string>& expiredAccessToken) override;

private:
    std::set<std::string> expiredOAuth2Tokens_;
};
