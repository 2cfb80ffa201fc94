#pragma once

// The interactive sign-in (OAuth 2 authorization-code grant, no client
// secret): shows the authorize page in a LiveAuthDialog presented modally
// from the caller's view controller, takes the code from the redirect,
// trades it for tokens at the token endpoint, gives the session to the
// engine (which stores the refresh token) and tells the delegate once the
// dialog has gone.
//
// Status: 0 created (show the dialog), 1 code received (token request),
// 3 token read, 4 failed, 5 completed (nothing changes after it). The
// dialog is dismissed only once it has appeared (retried every 0.1 s);
// until then the request is "user involved" and no second sign-in starts.
// From the code's arrival until the delegate has been told, the request is
// work under way (a BackgroundActivity): nobody needs to tap anything more,
// so a console or a test that waits for quiet sees the outcome.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LiveAuthDialog.h"
#include "LiveSDK/LiveAuthDelegate.h"
#include "platform/BackgroundActivity.h"
#include "platform/RunLoop.h"
#include "platform/net/URLConnection.h"

class LiveConnectClientCore;

class LiveAuthRequest : public LiveAuthDialogDelegate,
                        public platform::URLConnectionDelegate,
                        public std::enable_shared_from_this<LiveAuthRequest> {
public:
    enum Status : int { kCreated = 0, kCodeReceived = 1, kUnused = 2, kTokenRead = 3, kFailed = 4, kCompleted = 5 };

    LiveAuthRequest(std::weak_ptr<LiveConnectClientCore> client, std::vector<std::string> scopes,
                    std::shared_ptr<platform::UIViewController> currentViewController,
                    std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState);
    ~LiveAuthRequest() override;

    void execute();
    // Still showing (or about to dismiss) the dialog.
    bool isUserInvolved() const { return currentViewController_ != nullptr; }
    int status() const { return status_; }
    const std::shared_ptr<LiveAuthDialog>& authViewController() const { return authViewController_; }
    const std::optional<platform::Error>& error() const { return error_; }

    void authDialogCompletedWithResponse(const platform::URL& url) override;
    void authDialogFailedWithError(const platform::Error& error) override;
    void authDialogCanceled() override;
    void authDialogDisappeared() override;

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

private:
    void updateStatus(int status);
    void authorize();
    void retrieveToken();
    void complete();
    void dismissDialog();
    void fail(platform::Error error);

    std::weak_ptr<LiveConnectClientCore> client_;
    std::vector<std::string> scopes_;
    std::weak_ptr<LiveAuthDelegate> delegate_;
    platform::Value userState_;
    int status_ = kCreated;
    std::string authCode_;
    std::shared_ptr<LiveConnectSession> session_;
    std::optional<platform::Error> error_;
    std::shared_ptr<platform::UIViewController> currentViewController_;
    std::shared_ptr<LiveAuthDialog> authViewController_;
    std::shared_ptr<platform::URLConnection> tokenConnection_;
    platform::Data tokenResponseData_;
    bool tokenReplyFailed_ = false;
    bool told_ = false;
    std::unique_ptr<platform::BackgroundActivity> finishing_;
    platform::RunLoop* runLoop_ = nullptr;
};
