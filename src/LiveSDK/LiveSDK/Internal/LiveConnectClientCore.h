#pragma once

// The engine behind LiveConnectClient: owns the session, the stored refresh
// token, the running sign-in and refresh requests, and makes the operations.
//
// The refresh rule (refreshSession): a refresh is sent when there is a
// stored refresh token and no session, or a session that expires within 30
// seconds. One refresh at a time: a caller that needs one while a refresh
// is running waits for it and hears authCompleted when it ends (sending the
// same refresh token twice would fail at a service that rotates its tokens,
// and the failure signs the user out). When no refresh is needed the caller
// hears authCompleted 0.1 seconds later on the run loop of the thread that
// made the engine (the clock seam's time).
//
// Everything runs on that thread. The engine is shared: operations keep it
// while they run; requests hold it without owning it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LiveAuthStorage.h"
#include "LiveSDK/LiveAuthDelegate.h"
#include "LiveSDK/LiveConstants.h"
#include "LiveSDK/LiveConnectSession.h"
#include "LiveSDK/LiveOperationDelegate.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace platform {
class UIViewController;
}
class LiveAuthRequest;
class LiveAuthRefreshRequest;
class LiveOperation;
class LiveDownloadOperation;
class LiveOperationCore;

class LiveConnectClientCore : public std::enable_shared_from_this<LiveConnectClientCore> {
public:
    // initWithClientId:scopes:delegate:userState: (runs the refresh rule).
    static std::shared_ptr<LiveConnectClientCore> create(std::string clientId, std::vector<std::string> scopes,
                                                         std::weak_ptr<LiveAuthDelegate> delegate,
                                                         platform::Value userState);
    ~LiveConnectClientCore();

    const std::string& clientId() const { return clientId_; }
    const std::vector<std::string>& scopes() const { return scopes_; }
    const std::shared_ptr<LiveConnectSession>& session() const { return session_; }
    LiveConnectSessionStatus status() const { return status_; }
    void setStatus(LiveConnectSessionStatus status) { status_ = status; }
    LiveAuthStorage& storage() { return storage_; }
    const std::shared_ptr<LiveAuthRequest>& authRequest() const { return authRequest_; }
    const std::shared_ptr<LiveAuthRefreshRequest>& authRefreshRequest() const { return authRefreshRequest_; }
    platform::RunLoop& runLoop() const { return *runLoop_; }

    void login(std::shared_ptr<platform::UIViewController> currentViewController, std::vector<std::string> scopes,
               std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState);
    void logout(std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState);
    bool hasPendingUIRequest() const;

    void refreshSession(std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState);
    // Sets the session and the status (1 with a session, 0 without) and
    // stores the session's refresh token (none without a session).
    void setSession(std::shared_ptr<LiveConnectSession> session);
    void sendAuthCompletedMessage(const std::weak_ptr<LiveAuthDelegate>& delegate, const platform::Value& userState);

    // The operation factory.
    std::shared_ptr<LiveOperation> sendRequest(std::string method, std::string path,
                                               std::optional<std::string> jsonBody,
                                               std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState);
    // A download into the stream as the body arrives, or (no stream) into
    // memory.
    std::shared_ptr<LiveDownloadOperation> download(std::string path, std::weak_ptr<LiveOperationDelegate> delegate,
                                                    platform::Value userState,
                                                    std::shared_ptr<platform::OutputStream> outputStream = nullptr);
    std::shared_ptr<LiveOperation> upload(std::string path, std::string fileName, platform::Data data,
                                          LiveUploadOverwriteOption overwrite,
                                          std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState);
    std::shared_ptr<LiveOperation> upload(std::string path, std::string fileName,
                                          std::shared_ptr<platform::InputStream> stream,
                                          LiveUploadOverwriteOption overwrite,
                                          std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState);

    // A refresh request has ended: those who waited for it hear authCompleted.
    void refreshEnded(const LiveAuthRefreshRequest& request);

private:
    LiveConnectClientCore(std::string clientId, std::vector<std::string> scopes);
    void deferAuthCompleted(std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState);
    // Wraps the core in its handle and executes it.
    std::shared_ptr<LiveOperation> start(std::shared_ptr<LiveOperationCore> core);

    struct Waiter {
        std::weak_ptr<LiveAuthDelegate> delegate;
        platform::Value userState;
    };

    LiveAuthStorage storage_;
    LiveConnectSessionStatus status_ = LiveConnectSessionStatus::Unknown;
    std::string clientId_;
    std::vector<std::string> scopes_;
    std::shared_ptr<LiveConnectSession> session_;
    std::shared_ptr<LiveAuthRequest> authRequest_;
    std::shared_ptr<LiveAuthRefreshRequest> authRefreshRequest_;
    std::vector<Waiter> waiters_;
    platform::RunLoop* runLoop_ = nullptr;
};
