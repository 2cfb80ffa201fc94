/*
 * Drives the interactive sign-in as a small state machine: updateStatus records a status and
 * execute runs the step that status calls for. The steps are to show the dialog while created, to
 * request tokens once a code is in, and to complete after the token is read or on failure. Dialog
 * and token-connection callbacks feed the machine, and each is guarded by the current status so
 * that late events are ignored. complete marks the request completed and dismisses the dialog,
 * retrying until it can. The delegate is told only in authDialogDisappeared, with either the
 * stored error or the engine's status and session.
 */
#include "LiveAuthRequest.h"

#include <fmt/format.h>

#include "LiveAuthHelper.h"
#include "LiveConnectClientCore.h"
#include "LiveConnectionHelper.h"
#include "LiveSDK/LiveConstants.h"
#include "UrlHelper.h"
#include "platform/RunLoop.h"
#include "platform/ui/UINavigationController.h"

using namespace platform;

namespace {
constexpr const char* kRequestFailed = "The authorization request failed to complete.";
}

LiveAuthRequest::LiveAuthRequest(std::weak_ptr<LiveConnectClientCore> client, std::vector<std::string> scopes,
                                 std::shared_ptr<UIViewController> currentViewController,
                                 std::weak_ptr<LiveAuthDelegate> delegate, Value userState)
    : client_(std::move(client)),
      scopes_(std::move(scopes)),
      delegate_(std::move(delegate)),
      userState_(std::move(userState)),
      currentViewController_(std::move(currentViewController)),
      runLoop_(&RunLoop::current()) {}

// Pending dismiss retries are keyed on this, so they are cancelled here, and the dialog loses its
// delegate so it cannot call back into the destroyed request.
LiveAuthRequest::~LiveAuthRequest() {
    runLoop_->cancelPerforms(this);
    if (authViewController_) authViewController_->setDelegate({});
    if (tokenConnection_) tokenConnection_->cancel();
}

void LiveAuthRequest::execute() {
    switch (status_) {
        case kCreated: authorize(); break;
        case kCodeReceived: retrieveToken(); break;
        case kTokenRead:
        // Both end states go to complete; the delegate hears the result only later, when the
        // dialog has disappeared.
        case kFailed: complete(); break;
        default: break;
    }
}

void LiveAuthRequest::updateStatus(int status) {
    // Once the request is completed, no status change and no step runs again, so a late failure
    // cannot overwrite the outcome.
    if (status_ == kCompleted) return;
    status_ = status;
    execute();
}

void LiveAuthRequest::fail(Error error) {
    error_ = std::move(error);
    updateStatus(kFailed);
}

void LiveAuthRequest::authorize() {
    auto client = client_.lock();
    // Without the engine nothing is shown and the status stays created.
    if (!client) return;
    // The same redirect string goes into the authorize URL and into the dialog, which watches for
    // it.
    const std::string redirect = LiveAuthHelper::getDefaultRedirectUrlString();
    auto url = LiveAuthHelper::buildAuthUrl(client->clientId(), redirect, scopes_);
    if (!url) {
        fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, "request_failed", kRequestFailed));
        return;
    }
    // The dialog gets only a weak pointer back, so it does not keep the request alive.
    authViewController_ = std::make_shared<LiveAuthDialog>(*url, redirect, weak_from_this());
    auto navigation = UINavigationController::withRootViewController(authViewController_);
    currentViewController_->presentViewController(navigation, true);
}

void LiveAuthRequest::authDialogCompletedWithResponse(const URL& url) {
    if (status_ != kCreated) return;
    Value query = UrlHelper::parseUrl(url);
    // The redirect query decides the path: a non-empty "code" moves on to the token request, an
    // "error" becomes a failure that carries the whole query as user info, and anything else is a
    // generic request failure.
    if (const Value* code = query.get("code"); code != nullptr && !code->toString().empty()) {
        authCode_ = code->toString();
        // This starts before updateStatus, because that call already sends the token request.
        finishing_ = std::make_unique<BackgroundActivity>("OneDrive sign-in");
        updateStatus(kCodeReceived);
    } else if (query.contains("error")) {
        fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, query));
    } else {
        fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, "request_failed", kRequestFailed));
    }
}

void LiveAuthRequest::authDialogFailedWithError(const Error& error) {
    if (status_ != kCreated) return;  // later load failures (the redirect page) do not count
    fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, "request_failed", kRequestFailed, error));
}

void LiveAuthRequest::authDialogCanceled() {
    // In the code-received state the token connection is still open, so it is cancelled and
    // dropped before the failure is recorded.
    if (status_ == kCompleted || status_ == kFailed || status_ == kTokenRead) return;
    if (tokenConnection_) {
        tokenConnection_->cancel();
        tokenConnection_.reset();
    }
    fail(LiveAuthHelper::createAuthError(kLiveAuthRequestCanceled, "request_canceled",
                                         "The user has canceled the authorization request."));
}

void LiveAuthRequest::retrieveToken() {
    auto client = client_.lock();
    if (!client) return;
    tokenConnection_ = LiveConnectionHelper::createConnectionWithRequest(
        LiveAuthHelper::tokenRequest(LiveAuthHelper::buildGetTokenBodyData(
            client->clientId(), LiveAuthHelper::getDefaultRedirectUrlString(), authCode_)),
        shared_from_this());
}

void LiveAuthRequest::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    const int status = response.statusCode();
    // Only 2xx bodies are read here. Any other status, an OAuth 400 included, fails with the
    // status in the description, for example "HTTP error 400".
    if (status >= 200 && status < 300) return;
    connection.cancel();
    tokenConnection_.reset();
    tokenResponseData_.clear();
    fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, "request_failed", fmt::format("HTTP error {}", status)));
}

void LiveAuthRequest::didReceiveData(URLConnection&, const Data& data) {
    tokenResponseData_.insert(tokenResponseData_.end(), data.begin(), data.end());
}

void LiveAuthRequest::didFinishLoading(URLConnection&) {
    tokenConnection_.reset();
    auto reply = LiveAuthHelper::readAuthResponse(tokenResponseData_);
    tokenResponseData_.clear();
    if (!reply) {
        fail(reply.error());
        return;
    }
    session_ = *reply;
    // The engine gets the session before the status moves on, so the delegate later reads it
    // through client->status() and client->session().
    if (auto client = client_.lock()) client->setSession(session_);
    updateStatus(kTokenRead);
}

void LiveAuthRequest::didFailWithError(URLConnection&, const Error& error) {
    tokenConnection_.reset();
    tokenResponseData_.clear();
    fail(LiveAuthHelper::createAuthError(kLiveAuthRequestFailed, "request_failed", kRequestFailed, error));
}

void LiveAuthRequest::complete() {
    // Completed first: the dialog's disappearance, which may come at once,
    // tells the delegate.
    status_ = kCompleted;
    dismissDialog();
}

void LiveAuthRequest::dismissDialog() {
    if (!currentViewController_) return;
    if (authViewController_ && !authViewController_->canDismiss()) {
        // This retries every 0.1 s while the dialog cannot yet be dismissed. The lambda holds a
        // shared pointer, so the request lives until the retry runs.
        runLoop_->performAfter(0.1, this, "dismissDialog", [self = shared_from_this()] { self->dismissDialog(); });
        return;
    }
    // Once the presenter is moved out, isUserInvolved is false, and any later call returns at
    // once.
    auto presenting = std::move(currentViewController_);
    currentViewController_.reset();
    presenting->dismissViewControllerAnimated(true);
}

void LiveAuthRequest::authDialogDisappeared() {
    // The rest runs only after complete, and only for the first disappearance after that.
    if (told_ || status_ != kCompleted) return;
    told_ = true;
    auto finishing = std::move(finishing_);  // ends once the delegate has been told
    if (authViewController_) {
        authViewController_->setDelegate({});
        authViewController_.reset();
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (error_) {
        delegate->authFailed(*error_, userState_);
    } else if (auto client = client_.lock()) {
        delegate->authCompleted(client->status(), client->session(), userState_);
    }
}
