#pragma once

// A session for operations that run one at a time: every refused request
// asks for its own refresh, without de-duplication and without the lock.

#include "BoxOAuth2Session.h"

class BoxSerialOAuth2Session : public BoxOAuth2Session {
public:
    using BoxOAuth2Session::BoxOAuth2Session;

    void performRefreshTokenGrant(const std::optional<std::string>& expiredAccessToken) override;
};
