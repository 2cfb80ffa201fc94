/*
 * The engine that owns one client's session state. It holds the current session and status,
 * persists the refresh token through storage_, and starts the sign-in, refresh and sign-out flows
 * that change them. Refreshes run one at a time, and extra callers wait in waiters_ until
 * refreshEnded. Answers that need no network go through deferAuthCompleted, 0.1 s later on the run
 * loop where the engine was created. API calls wrap an operation core around the engine and start
 * it at once; most paths use shared_from_this or weak_from_this, so the engine must live in a
 * shared_ptr.
 */
#include "LiveConnectClientCore.h"

#include "LiveAuthHelper.h"
#include "LiveAuthRefreshRequest.h"
#include "LiveAuthRequest.h"
#include "LiveDownloadOperationCore.h"
#include "LiveOperationCore.h"
#include "LiveUploadOperationCore.h"
#include "LiveSDK/LiveDownloadOperation.h"
#include "LiveSDK/LiveOperation.h"

using namespace platform;

// storage_ is given the parameter before clientId_ moves from it, which holds only while storage_
// is declared ahead of clientId_. Building storage_ already reads the saved token.
LiveConnectClientCore::LiveConnectClientCore(std::string clientId, std::vector<std::string> scopes)
    : storage_(clientId), clientId_(std::move(clientId)), scopes_(std::move(scopes)), runLoop_(&RunLoop::current()) {}

std::shared_ptr<LiveConnectClientCore> LiveConnectClientCore::create(std::string clientId, std::vector<std::string> scopes,
                                                                     std::weak_ptr<LiveAuthDelegate> delegate,
                                                                     Value userState) {
    // The shared_ptr must exist before refreshSession runs, because that call reaches
    // shared_from_this and weak_from_this.
    std::shared_ptr<LiveConnectClientCore> core(new LiveConnectClientCore(std::move(clientId), std::move(scopes)));
    core->refreshSession(std::move(delegate), std::move(userState));
    return core;
}

LiveConnectClientCore::~LiveConnectClientCore() {
    runLoop_->cancelPerforms(this);
    if (authRefreshRequest_) authRefreshRequest_->cancel();
}

// True while a sign-in dialog is shown or still being dismissed.
bool LiveConnectClientCore::hasPendingUIRequest() const { return authRequest_ && authRequest_->isUserInvolved(); }

void LiveConnectClientCore::deferAuthCompleted(std::weak_ptr<LiveAuthDelegate> delegate, Value userState) {
    if (delegate.expired()) return;  // nobody to tell
    // The delay means the delegate hears only after the caller's call has returned, and the
    // captured self keeps the engine alive until then. Status and session are read when the
    // message is sent, not when it is scheduled.
    runLoop_->performAfter(0.1, this, "sendAuthCompletedMessage",
                           [self = shared_from_this(), delegate = std::move(delegate), userState = std::move(userState)] {
                               self->sendAuthCompletedMessage(delegate, userState);
                           });
}

void LiveConnectClientCore::sendAuthCompletedMessage(const std::weak_ptr<LiveAuthDelegate>& delegate,
                                                     const Value& userState) {
    if (auto d = delegate.lock()) d->authCompleted(status_, session_, userState);
}

void LiveConnectClientCore::refreshSession(std::weak_ptr<LiveAuthDelegate> delegate, Value userState) {
    // With no refresh token, or a session good for more than 30 seconds, the delegate just hears
    // the current state.
    if (!LiveAuthHelper::shouldRefreshToken(session_, storage_.refreshToken())) {
        deferAuthCompleted(std::move(delegate), std::move(userState));
        return;
    }
    if (authRefreshRequest_ && authRefreshRequest_->isRunning()) {
        // One refresh at a time: wait for the one under way.
        waiters_.push_back({std::move(delegate), std::move(userState)});
        return;
    }
    // shouldRefreshToken has already required a refresh token, so the optional holds one. This
    // delegate is told by the request itself, not by refreshEnded.
    authRefreshRequest_ = std::make_shared<LiveAuthRefreshRequest>(clientId_, scopes_, *storage_.refreshToken(),
                                                                   std::move(delegate), std::move(userState),
                                                                   weak_from_this());
    authRefreshRequest_->execute();
}

void LiveConnectClientCore::refreshEnded(const LiveAuthRefreshRequest& request) {
    // A request that has been replaced leaves the waiters alone.
    if (authRefreshRequest_.get() != &request) return;
    // The list is moved out before anyone is told, so a waiter that calls refreshSession again
    // lands in a fresh list. self keeps the engine alive while delegates run, and waiters hear at
    // once rather than deferred.
    auto waiting = std::move(waiters_);
    waiters_.clear();
    auto self = shared_from_this();
    for (const auto& waiter : waiting) sendAuthCompletedMessage(waiter.delegate, waiter.userState);
}

void LiveConnectClientCore::setSession(std::shared_ptr<LiveConnectSession> session) {
    session_ = std::move(session);
    // Any session means connected; no session means unknown, never not-connected.
    status_ = session_ ? LiveConnectSessionStatus::Connected : LiveConnectSessionStatus::Unknown;
    // Example: a session with an empty refresh token deletes the stored token, as does a null
    // session.
    storage_.setRefreshToken(session_ && !session_->refreshToken().empty()
                                 ? std::optional<std::string>(session_->refreshToken())
                                 : std::nullopt);
}

void LiveConnectClientCore::login(std::shared_ptr<UIViewController> currentViewController,
                                  std::vector<std::string> scopes, std::weak_ptr<LiveAuthDelegate> delegate,
                                  Value userState) {
    // When the current session already covers the requested scopes, no dialog opens and the
    // delegate gets the current state.
    if (session_ && LiveAuthHelper::isScopes(scopes, session_->scopes())) {
        deferAuthCompleted(std::move(delegate), std::move(userState));
        return;
    }
    // A new request replaces any earlier one held in authRequest_.
    authRequest_ = std::make_shared<LiveAuthRequest>(weak_from_this(), std::move(scopes), std::move(currentViewController),
                                                     std::move(delegate), std::move(userState));
    authRequest_->execute();
}

void LiveConnectClientCore::logout(std::weak_ptr<LiveAuthDelegate> delegate, Value userState) {
    // This sets the status to unknown and deletes the stored refresh token before the login host's
    // cookies are cleared.
    setSession(nullptr);
    LiveAuthHelper::clearAuthCookie();
    deferAuthCompleted(std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClientCore::sendRequest(std::string method, std::string path,
                                                                  std::optional<std::string> jsonBody,
                                                                  std::weak_ptr<LiveOperationDelegate> delegate,
                                                                  Value userState) {
    std::optional<Data> body;
    // The JSON text is sent as its bytes, unchanged; without it the request has no body.
    if (jsonBody) body = toData(*jsonBody);
    return start(std::make_shared<LiveOperationCore>(std::move(method), std::move(path), std::move(body),
                                                     std::move(delegate), std::move(userState), shared_from_this()));
}

std::shared_ptr<LiveDownloadOperation> LiveConnectClientCore::download(std::string path,
                                                                       std::weak_ptr<LiveOperationDelegate> delegate,
                                                                       Value userState,
                                                                       std::shared_ptr<OutputStream> outputStream) {
    auto core = std::make_shared<LiveDownloadOperationCore>(std::move(path), std::move(delegate), std::move(userState),
                                                            shared_from_this(), std::move(outputStream));
    // The caller's download object wraps the core before execute starts the transfer.
    auto operation = LiveDownloadOperation::create(core);
    core->execute();
    return operation;
}

std::shared_ptr<LiveOperation> LiveConnectClientCore::start(std::shared_ptr<LiveOperationCore> core) {
    // The caller's operation wraps the core before execute starts it.
    auto operation = LiveOperation::create(core);
    core->execute();
    return operation;
}

std::shared_ptr<LiveOperation> LiveConnectClientCore::upload(std::string path, std::string fileName, Data data,
                                                             LiveUploadOverwriteOption overwrite,
                                                             std::weak_ptr<LiveOperationDelegate> delegate,
                                                             Value userState) {
    // This overload sends data held in memory; the one below reads from an InputStream instead.
    return start(std::make_shared<LiveUploadOperationCore>(std::move(path), std::move(fileName), std::move(data),
                                                           overwrite, std::move(delegate), std::move(userState),
                                                           shared_from_this()));
}

std::shared_ptr<LiveOperation> LiveConnectClientCore::upload(std::string path, std::string fileName,
                                                             std::shared_ptr<InputStream> stream,
                                                             LiveUploadOverwriteOption overwrite,
                                                             std::weak_ptr<LiveOperationDelegate> delegate,
                                                             Value userState) {
    return start(std::make_shared<LiveUploadOperationCore>(std::move(path), std::move(fileName), std::move(stream),
                                                           overwrite, std::move(delegate), std::move(userState),
                                                           shared_from_this()));
}
