/*
 * Runs one refresh-token grant against the token endpoint and applies its outcome to the engine.
 * execute posts a body built from the stored refresh token, and the reply bytes gather in
 * tokenResponseData_ until loading finishes and they are read. An unexpected status or a
 * connection failure goes straight to finish instead. finish is the single exit: it runs once per
 * execute, tells the delegate at most once and then calls refreshEnded, so the engine can release
 * the callers queued behind this refresh.
 */
#include "LiveAuthRefreshRequest.h"

#include "LiveAuthHelper.h"
#include "LiveConnectClientCore.h"
#include "LiveConnectionHelper.h"
#include "platform/Log.h"

using namespace platform;

LiveAuthRefreshRequest::LiveAuthRefreshRequest(std::string clientId, std::vector<std::string> scopes,
                                               std::string refreshToken, std::weak_ptr<LiveAuthDelegate> delegate,
                                               Value userState, std::weak_ptr<LiveConnectClientCore> client)
    : clientId_(std::move(clientId)),
      scopes_(std::move(scopes)),
      refreshToken_(std::move(refreshToken)),
      delegate_(std::move(delegate)),
      userState_(std::move(userState)),
      client_(std::move(client)) {}

LiveAuthRefreshRequest::~LiveAuthRefreshRequest() { cancel(); }

void LiveAuthRefreshRequest::execute() {
    running_ = true;
    // The connection gets this request as its delegate through shared_from_this, so the request
    // must already be owned by a shared_ptr when execute runs.
    tokenConnection_ = LiveConnectionHelper::createConnectionWithRequest(
        LiveAuthHelper::tokenRequest(LiveAuthHelper::buildRefreshTokenBodyData(clientId_, refreshToken_, scopes_)),
        shared_from_this());
}

void LiveAuthRefreshRequest::cancel() {
    if (tokenConnection_) tokenConnection_->cancel();
    tokenConnection_.reset();
}

void LiveAuthRefreshRequest::didReceiveResponse(URLConnection&, const HTTPURLResponse& response) {
    const int status = response.statusCode();
    // OAuth errors come with 400 (and 401 for a refused client): their body
    // says what went wrong. Anything else outside 2xx changes nothing.
    if ((status >= 200 && status < 300) || status == 400 || status == 401) return;
    log("HTTP error {}", status);
    // After the cancel, finish reports the engine's status and session as they were, since nothing
    // was applied.
    cancel();
    finish();
}

void LiveAuthRefreshRequest::didReceiveData(URLConnection&, const Data& data) {
    tokenResponseData_.insert(tokenResponseData_.end(), data.begin(), data.end());
}

void LiveAuthRefreshRequest::didFinishLoading(URLConnection&) {
    tokenConnection_.reset();
    auto client = client_.lock();
    auto reply = LiveAuthHelper::readAuthResponse(tokenResponseData_);
    tokenResponseData_.clear();
    if (client) {
        if (reply) {
            auto session = *reply;
            // When the reply carries no rotated token, the session is rebuilt around
            // refreshToken_, because setSession deletes the stored token whenever a session has an
            // empty one.
            if (session->refreshToken().empty())
                session = std::make_shared<LiveConnectSession>(session->accessToken(), session->authenticationToken(),
                                                               refreshToken_, session->scopes(), session->expires());
            client->setSession(std::move(session));
        } else {
            // A 400 or 401 body that parses but has no access_token comes back as error code 1
            // with the parsed reply as user info, so its "error" field can be read here.
            const std::string error = reply.error().userInfo["error"].toString();
            if (client->status() == LiveConnectSessionStatus::Unknown && error == "access_denied")
                client->setStatus(LiveConnectSessionStatus::NotConnected);
            else if (error == "invalid_grant")
                client->setSession(nullptr);
        }
    }
    finish();
}

void LiveAuthRefreshRequest::didFailWithError(URLConnection&, const Error& error) {
    log("LiveSDK: the token refresh failed: {}", error.localizedDescription());
    tokenConnection_.reset();
    finish();
}

void LiveAuthRefreshRequest::finish() {
    // running_ turns every call after the first, per execute, into a no-op.
    if (!running_) return;
    running_ = false;
    auto client = client_.lock();
    if (!told_) {
        told_ = true;
        auto delegate = delegate_.lock();
        delegate_.reset();
        if (delegate && client) delegate->authCompleted(client->status(), client->session(), userState_);
    }
    // The engine ignores this when another refresh request has since replaced this one.
    if (client) client->refreshEnded(*this);
}
