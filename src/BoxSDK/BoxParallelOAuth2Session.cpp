/*
 * Sends at most one refresh for each refused access token; the refused tokens are kept in a set
 * that only grows.
 */
#include "BoxParallelOAuth2Session.h"

#include "BoxAPIOAuth2ToJSONOperation.h"

std::set<std::string> BoxParallelOAuth2Session::expiredOAuth2Tokens() const {
    std::lock_guard guard(lock());
    return expiredOAuth2Tokens_;
}

void BoxParallelOAuth2Session::performRefreshTokenGrant(const std::optional<std::string>& expiredAccessToken) {
    std::lock_guard guard(lock());
    // A missing token counts as "". If the insert finds the token already there, the call returns
    // early.
    if (!expiredOAuth2Tokens_.insert(expiredAccessToken.value_or("")).second) return;
    enqueue(refreshOperation());
}
