/*
 * Adds the session's authorization before sending, and on a refused token decides whether the
 * operation is sent again.
 */
#include "BoxAPIAuthenticatedOperation.h"

#include "BoxAPIQueueManager.h"
#include "BoxOAuth2Session.h"
#include "BoxSDKConstants.h"

using namespace platform;

void BoxAPIAuthenticatedOperation::prepareAPIRequest() {
    if (auto session = OAuth2Session()) session->addAuthorizationParametersToRequest(mutableAPIRequest());
}

bool BoxAPIAuthenticatedOperation::isOAuth2TokenExpired() const {
    // With no response yet, the token counts as not expired.
    if (!HTTPResponse()) return false;
    auto field = HTTPResponse()->valueForHTTPHeaderField("WWW-Authenticate");
    return field && field->find("error=\"invalid_token\"") != std::string::npos;
}

void BoxAPIAuthenticatedOperation::handleExpiredOAuth2Token() {
    if (auto session = OAuth2Session()) session->performRefreshTokenGrant(OAuth2AccessToken());
}

void BoxAPIAuthenticatedOperation::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    BoxAPIOperation::didReceiveResponse(connection, response);
    if (!isOAuth2TokenExpired()) return;
    const std::string domain(BoxSDKErrorDomain);
    // A copy already sent again fails without asking for another refresh, so one refused token
    // cannot loop forever.
    if (timesReenqueued_ > 0) {
        setError(Error(domain, BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued));
        return;
    }
    // The refresh is asked for even when no copy or queue manager is available and the operation
    // just fails.
    handleExpiredOAuth2Token();
    auto copy = copyToReenqueue();
    auto session = OAuth2Session();
    auto manager = session ? session->queueManager() : nullptr;
    if (copy && manager) {
        setError(Error(domain, BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued));
        copy->setTimesReenqueued(timesReenqueued_ + 1);
        manager->enqueueOperation(copy);
    } else {
        setError(Error(domain, BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued));
    }
}
