/*
 * Asks for a token refresh by enqueuing a fresh refresh operation each time; the expired access
 * token passed in is ignored.
 */
#include "BoxSerialOAuth2Session.h"

#include "BoxAPIOAuth2ToJSONOperation.h"

void BoxSerialOAuth2Session::performRefreshTokenGrant(const std::optional<std::string>&) { enqueue(refreshOperation()); }
