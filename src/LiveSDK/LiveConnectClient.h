#pragma once

// The OneDrive library's one entry point: signs a user in to the Live
// Connect REST API 5.0 (OAuth 2, no client secret), keeps the sign-in
// across launches (LiveAuthStorage), refreshes the token silently at start
// and before each request, and starts get, delete, put, post, move, copy,
// download and upload of items named by API paths. Results arrive through
// the delegates on the run loop of the thread that made the client (the
// main thread), which must run its loop.
//
// The client checks its arguments and raises on misuse, before anything is
// sent: "LiveException" for a client used without being initialised or a
// second sign-in while the dialog shows; NSInvalidArgumentException
// ("The parameter '<name>' must be specified when calling '<method>'.",
// "The 'path' parameter must be a relative path when calling '<method>'.")
// for missing or blank arguments and full URLs where a relative path is
// required. Network, sign-in and service failures never raise.
//
// Creation always ends in one authCompleted of the delegate: when the
// refresh of a stored token ends, or 0.1 seconds later without one.
//
// Hosts come from the service settings (Live/LoginHost, Live/APIHost); the
// client id is the application's own (Live/ClientID), never the library's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LiveAuthDelegate.h"
#include "LiveConstants.h"
#include "LiveConnectSession.h"
#include "LiveDownloadOperation.h"
#include "LiveException.h"
#include "LiveOperation.h"
#include "LiveOperationDelegate.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"
#include "platform/Value.h"

namespace platform {
class UIViewController;
}
class LiveConnectClientCore;

class LiveConnectClient {
public:
    // A client that was never initialised: every call raises LiveException.
    LiveConnectClient() = default;
    // initWithClientId:scopes:delegate:userState: and its shorter forms.
    LiveConnectClient(std::string_view clientId, const std::vector<std::string>& scopes = {},
                      std::weak_ptr<LiveAuthDelegate> delegate = {}, platform::Value userState = {});
    LiveConnectClient(std::string_view clientId, std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState = {})
        : LiveConnectClient(clientId, {}, std::move(delegate), std::move(userState)) {}

    std::shared_ptr<LiveConnectSession> session() const;

    // login:scopes:delegate:userState: and its shorter forms. No scopes:
    // those given at creation.
    void login(std::shared_ptr<platform::UIViewController> currentViewController,
               const std::vector<std::string>& scopes, std::weak_ptr<LiveAuthDelegate> delegate = {},
               platform::Value userState = {});
    void login(std::shared_ptr<platform::UIViewController> currentViewController,
               std::weak_ptr<LiveAuthDelegate> delegate, platform::Value userState = {}) {
        login(std::move(currentViewController), {}, std::move(delegate), std::move(userState));
    }
    // logoutWithDelegate:userState: and logout.
    void logout(std::weak_ptr<LiveAuthDelegate> delegate = {}, platform::Value userState = {});

    using Delegate = std::weak_ptr<LiveOperationDelegate>;

    std::shared_ptr<LiveOperation> getWithPath(std::string_view path, Delegate delegate = {},
                                               platform::Value userState = {});
    std::shared_ptr<LiveOperation> deleteWithPath(std::string_view path, Delegate delegate = {},
                                                  platform::Value userState = {});
    // jsonBody: the text as it is (nothing is refused as missing).
    std::shared_ptr<LiveOperation> putWithPath(std::string_view path, std::optional<std::string_view> jsonBody,
                                               Delegate delegate = {}, platform::Value userState = {});
    // dictBody: a dictionary with at least one entry, written as JSON.
    std::shared_ptr<LiveOperation> putWithPath(std::string_view path, const platform::Dictionary& dictBody,
                                               Delegate delegate = {}, platform::Value userState = {});
    std::shared_ptr<LiveOperation> postWithPath(std::string_view path, std::optional<std::string_view> jsonBody,
                                                Delegate delegate = {}, platform::Value userState = {});
    std::shared_ptr<LiveOperation> postWithPath(std::string_view path, const platform::Dictionary& dictBody,
                                                Delegate delegate = {}, platform::Value userState = {});
    std::shared_ptr<LiveOperation> moveFromPath(std::string_view path, std::string_view destination,
                                                Delegate delegate = {}, platform::Value userState = {});
    std::shared_ptr<LiveOperation> copyFromPath(std::string_view path, std::string_view destination,
                                                Delegate delegate = {}, platform::Value userState = {});
    // The path (which may be a full URL) followed by "/content". The body
    // is collected in memory (the handle's data), up to the reply bound of
    // the service settings (Replies.MaximumLength).
    std::shared_ptr<LiveDownloadOperation> downloadFromPath(std::string_view path, Delegate delegate = {},
                                                            platform::Value userState = {});
    // The same, the body written to the stream as it arrives (opened by the
    // download, closed at its end): memory stays the same whatever the
    // file's length. The handle's data stays empty.
    std::shared_ptr<LiveDownloadOperation> downloadFromPath(std::string_view path,
                                                            std::shared_ptr<platform::OutputStream> outputStream,
                                                            Delegate delegate = {}, platform::Value userState = {});
    // uploadToPath:fileName:data:overwrite:delegate:userState:; the short
    // form (no overwrite) does not overwrite.
    std::shared_ptr<LiveOperation> uploadToPath(std::string_view path, std::string_view fileName,
                                                std::optional<platform::Data> data,
                                                LiveUploadOverwriteOption overwrite, Delegate delegate = {},
                                                platform::Value userState = {});
    std::shared_ptr<LiveOperation> uploadToPath(std::string_view path, std::string_view fileName,
                                                std::optional<platform::Data> data, Delegate delegate = {}) {
        return uploadToPath(path, fileName, std::move(data), LiveUploadOverwriteOption::DoNotOverwrite,
                            std::move(delegate));
    }
    std::shared_ptr<LiveOperation> uploadToPath(std::string_view path, std::string_view fileName,
                                                std::shared_ptr<platform::InputStream> inputStream,
                                                LiveUploadOverwriteOption overwrite, Delegate delegate = {},
                                                platform::Value userState = {});
    std::shared_ptr<LiveOperation> uploadToPath(std::string_view path, std::string_view fileName,
                                                std::shared_ptr<platform::InputStream> inputStream,
                                                Delegate delegate = {}) {
        return uploadToPath(path, fileName, std::move(inputStream), LiveUploadOverwriteOption::DoNotOverwrite,
                            std::move(delegate));
    }

    // The engine (tests, and the library's own classes).
    const std::shared_ptr<LiveConnectClientCore>& liveClientCore() const { return core_; }

private:
    void checkInitialized() const;
    std::shared_ptr<LiveOperation> send(std::string_view method, std::string_view path,
                                        std::optional<std::string> body, Delegate delegate, platform::Value userState);
    // The checks and the request of the verbs with a body.
    std::shared_ptr<LiveOperation> sendJSON(std::string_view method, std::string_view selector, std::string_view path,
                                            std::optional<std::string_view> jsonBody, Delegate delegate,
                                            platform::Value userState);
    std::shared_ptr<LiveOperation> sendDictionary(std::string_view method, std::string_view selector,
                                                  std::string_view path, const platform::Dictionary& dictBody,
                                                  Delegate delegate, platform::Value userState);
    std::shared_ptr<LiveOperation> sendCopyMove(std::string_view method, std::string_view selector,
                                                std::string_view path, std::string_view destination,
                                                Delegate delegate, platform::Value userState);

    std::shared_ptr<LiveConnectClientCore> core_;
};
