#pragma once

// The silent refresh: POSTs the refresh-token grant (client id, stored
// refresh token, the engine's scopes; no client secret) to the token
// endpoint and gives the engine what comes back.
//
// - A new session is set on the engine. A reply without "refresh_token"
//   keeps the token in force (the service did not rotate it).
// - An OAuth error (status 400 or 401 with an "error", or a 2xx reply
//   with one): "access_denied" while the engine's status is unknown makes
//   it "not connected"; "invalid_grant" ends the session and deletes the
//   stored token (the user must sign in again); others change nothing.
// - Any other status (5xx, ...) and a connection failure change nothing.
// In every case the delegate then hears authCompleted once, with the
// engine's status and session, and the engine lets its waiters go on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LiveSDK/LiveAuthDelegate.h"
#include "platform/net/URLConnection.h"

class LiveConnectClientCore;

class LiveAuthRefreshRequest : public platform::URLConnectionDelegate,
                               public std::enable_shared_from_this<LiveAuthRefreshRequest> {
public:
    LiveAuthRefreshRequest(std::string clientId, std::vector<std::string> scopes, std::string refreshToken,
                           std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState,
                           std::weak_ptr<LiveConnectClientCore> client);
    ~LiveAuthRefreshRequest() override;

    void execute();
    void cancel();
    // True from execute until the end.
    bool isRunning() const { return running_; }

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

private:
    void finish();

    std::string clientId_;
    std::vector<std::string> scopes_;
    std::string refreshToken_;
    std::weak_ptr<LiveAuthDelegate> delegate_;
    bool told_ = false;
    platform::Value userState_;
    std::weak_ptr<LiveConnectClientCore> client_;
    std::shared_ptr<platform::URLConnection> tokenConnection_;
    platform::Data tokenResponseData_;
    bool running_ = false;
};
