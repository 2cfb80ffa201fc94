#pragma once

// The OneDrive browser ("Sky Drive"): one OneDrive folder per screen on the
// cloud frame, folders in the first section and files in the second, by
// name only. Every screen makes its own LiveConnectClient (the five scopes
// below); its start ends in authCompleted, which lists the folder: the whole
// folder tree beneath it is loaded (LiveDriveObject) under "Loading" before
// the rows show. "Sign in" shows the service's sign-in dialog, "Sign out"
// signs out (the rows stay until the screen is left).
//
// Operations carry a tag as their user state, and the results are routed by
// it: "create folder" and "delete file" reload the folder, "upload file"
// reloads it too, "download-file:NAME" writes the bytes into
// Documents/SkyDrive/NAME and says so. A swipe's delete shows "Refreshing"
// while it runs. Failures show "TAG failed: MESSAGE".
//
// Safety and soundness:
// - The client id comes from the service settings (Live/ClientID); while it
//   is still the shipped placeholder "%CLIENT_ID%" making the screen raises
//   NSInvalidArgumentException (the chooser shows the reason).
// - An upload hands the library a stream of the file (sent as it is read),
//   never the whole file in memory; option 2: a taken name gets a new one.
// - A download streams into a private temporary file beside the target as
//   the body arrives (memory independent of the file's length) and replaces
//   the local file in one rename once it is whole; a failed download or
//   write says "download-file:NAME failed: REASON" and leaves the older
//   file as it was. The local name is one plain component of the service
//   folder (frame), checked before anything is asked of the service.
// - A failure's alert carries the service's message, or the error's own
//   description when the service gave none (a network failure, a refused
//   reply).
// - A pushed screen becomes the delegate of its folder item; when it goes
//   the item's parent takes that role back.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloudBrowserViewController.h"
#include "DownloadTarget.h"
#include "LiveDriveObject.h"
#include "LiveSDK/LiveConnectClient.h"
#include "PendingWork.h"

class LiveDriveViewController : public CloudBrowserViewController,
                                public LiveAuthDelegate,
                                public LiveOperationDelegate,
                                public LiveDriveContentLoaderDelegate {
public:
    // The placeholder of the client id, refused when the screen is made.
    static constexpr const char* kClientIdPlaceholder = "%CLIENT_ID%";

    // Raises NSInvalidArgumentException "The CLIENT_ID value must be
    // specified." while the client id is the placeholder.
    LiveDriveViewController();
    ~LiveDriveViewController() override;

    const std::shared_ptr<LiveConnectClient>& liveClient() const { return liveClient_; }
    const std::vector<std::string>& scopes() const { return scopes_; }
    const std::shared_ptr<LiveDriveObject>& rootFolder() const { return rootFolder_; }
    const std::shared_ptr<LiveDriveObject>& currentFolder() const { return currentFolder_; }
    void setCurrentFolder(std::shared_ptr<LiveDriveObject> folder) { currentFolder_ = std::move(folder); }

    void viewDidLoad() override;

    void authButtonClicked() override;
    void refreshButtonClicked() override;
    void updateUI();
    void loadDriveFiles();
    void createFolderNamed(const std::string& name) override;
    void uploadFileAtPath(const Path& path) override;
    void downloadFile(const std::shared_ptr<LiveDriveObject>& item);
    void deleteFile(const std::shared_ptr<LiveDriveObject>& item, bool fromSwipe);

    bool commitEditingStyle(platform::UITableView& table, platform::UITableViewCellEditingStyle style,
                            const platform::NSIndexPath& indexPath) override;

    // LiveAuthDelegate
    void authCompleted(LiveConnectSessionStatus status, const std::shared_ptr<LiveConnectSession>& session,
                       const platform::Value& userState) override;
    void authFailed(const platform::Error& error, const platform::Value& userState) override;
    // LiveOperationDelegate
    void liveOperationSucceeded(LiveOperation& operation) override;
    void liveOperationFailed(const platform::Error& error, LiveOperation& operation) override;
    // LiveDriveContentLoaderDelegate
    void folderContentLoaded(LiveDriveObject& sender) override;
    void fullFolderTreeLoaded(LiveDriveObject& sender) override;
    void folderContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) override;
    void fileContentLoaded(LiveDriveObject& sender) override;
    void fileContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) override;
    void folderContentReloaded(LiveDriveObject& sender) override;
    void folderContentReloadingFailed(const platform::Error& error, LiveDriveObject& sender) override;

protected:
    std::vector<CloudItem> itemsInSection(std::int64_t section) const override;
    std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) override;
    void downloadItem(const CloudItem& item) override;
    void deleteItem(const CloudItem& item) override;
    std::string downloadFailureMessage(const std::string& remoteName) const override;
    std::string authButtonTitle() const override { return hasSession() ? "Sign out" : "Sign in"; }
    void cancelOperations() override;
    bool showsDetailText() const override { return false; }

private:
    bool hasSession() const { return liveClient_ && liveClient_->session(); }
    std::shared_ptr<LiveDriveObject> itemWithKey(std::int64_t section, const std::string& key) const;
    // The loading message, with the work it stands for.
    void openLoading(const std::string& title);
    void closeLoading();
    // An operation of this screen under way, until its result.
    void track(const std::shared_ptr<LiveOperation>& operation, const std::string& what);
    void settle(LiveOperation& operation);
    // The current folder's listing under way, until the screen hears of it.
    void folderWorkStarted();
    void folderWorkEnded();
    void writeDownload(LiveOperation& operation, const std::string& tag, const std::string& name);

    std::shared_ptr<LiveConnectClient> liveClient_;
    std::vector<std::string> scopes_;
    std::shared_ptr<LiveDriveObject> rootFolder_;
    std::shared_ptr<LiveDriveObject> currentFolder_;
    std::optional<PendingWork> loadingWork_;
    std::optional<PendingWork> folderWork_;
    // From the client's start, or a sign-out, until authCompleted.
    std::optional<PendingWork> authWork_;
    std::map<const LiveOperation*, std::pair<std::shared_ptr<LiveOperation>, PendingWork>> operations_;
    // Where each download under way lands.
    std::map<const LiveOperation*, std::shared_ptr<DownloadTarget>> downloads_;
    bool deletingFromSwipe_ = false;
    // Set while this screen stops its own operations.
    bool cancelling_ = false;
};
