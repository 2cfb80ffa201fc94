#pragma once

// The Box browser: one Box folder per screen on the cloud browsers' frame
// (CloudBrowserViewController), over BoxObject and the shared Box SDK.
// The first screen lists the root folder "0" titled "Box"; a folder row
// pushes the next level. The button at the right of the navigation bar
// signs in ("Login": the library's sign-in screen in a form sheet,
// BoxAuthorizationNavigationController) or out ("Logout").
//
// Every screen observes the shared session's notifications and so follows
// the sign-in state: "BoxOAuth2SessionDidBecomeAuthenticated" and
// "...DidRefreshTokens" turn the button to "Logout" (the first also closes
// the sheet and lists again); "...DidReceiveAuthenticationError" closes the
// sheet and lists again; "...DidReceiveRefreshError" lists again, turns the
// button to "Login" and, the first time on this screen, opens the sign-in
// sheet by itself (userCancelled()). The library posts them on its network
// thread: each handler is posted whole to the main run loop, in order, and
// no thread waits for another.
//
// Sign-out writes placeholder tokens into the session (which no longer
// counts as authorized) and into the keychain item of the refresh token;
// nothing is sent to the service.
//
// Safety:
// - No token reaches the log: a sign-in logs the arrival of the tokens and
//   the access token's expiry only.
// - The library's "token refused, sent again after a refresh" failures
//   (20000, 20002) are only logged; other failures are shown with the
//   service's message, or the error's own description when the service
//   sent none.
//
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "BoxObject.h"
#include "CloudBrowserViewController.h"
#include "platform/NotificationCenter.h"

class BoxViewController : public CloudBrowserViewController, public BoxObjectDelegate {
public:
    BoxViewController();
    ~BoxViewController() override;

    // The folder this screen lists (set before a pushed level loads).
    const std::shared_ptr<BoxObject>& currentFolder() const { return currentFolder_; }
    void setCurrentFolder(std::shared_ptr<BoxObject> folder) { currentFolder_ = std::move(folder); }
    // The first screen's root folder object, which keeps the refresh token.
    const std::shared_ptr<BoxObject>& rootFolder() const { return rootFolder_; }
    void setRootFolder(std::shared_ptr<BoxObject> root) { rootFolder_ = std::move(root); }
    // Set once this screen opened the sign-in sheet by itself.
    bool userCancelled() const { return userCancelled_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void updateButtons();
    void updateUI();
    void loadDriveFiles();
    void refreshButtonClicked() override { loadDriveFiles(); }
    void linkButtonClicked();
    void downloadFile(const std::shared_ptr<BoxObject>& file);
    void deleteFile(const std::shared_ptr<BoxObject>& file);
    void deleteFolder(const std::shared_ptr<BoxObject>& folder);
    // Asks for the root folder's information, answers to nobody (a request
    // that makes a refused token show).
    static void boxAPIHeartbeat();

    // The session's notifications (on the main thread).
    void boxTokensDidRefresh(const platform::Notification& notification);
    void boxDidGetLoggedOut(const platform::Notification& notification);
    void boxAPIAuthenticationDidSucceed(const platform::Notification& notification);
    void boxAPIAuthenticationDidFail(const platform::Notification& notification);
    void boxAPIInitiateLogin(const platform::Notification& notification);

    // BoxObjectDelegate.
    void folderContentLoaded(const std::shared_ptr<BoxObject>& folder) override;
    void folderContentLoadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;
    void fileContentLoaded(const std::shared_ptr<BoxObject>& file) override;
    void fileContentLoadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;
    void fileUploaded(const std::shared_ptr<BoxObject>& folder) override;
    void fileUploadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;
    void fileDeleted(const std::string& name, const std::shared_ptr<BoxObject>& sender) override;
    void fileDeletingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;
    void folderCreated(const std::shared_ptr<BoxObject>& parent) override;
    void folderCreatingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;
    void folderDeleted(const std::string& name, const std::shared_ptr<BoxObject>& sender) override;
    void folderDeletingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) override;

    // The text a failure alert shows for the error: the service's message,
    // else the error's description.
    static std::string messageOf(const platform::Error& error);

protected:
    std::vector<CloudItem> itemsInSection(std::int64_t section) const override;
    std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) override;
    void createFolderNamed(const std::string& name) override;
    void uploadFileAtPath(const Path& path) override;
    void downloadItem(const CloudItem& item) override;
    void deleteItem(const CloudItem& item) override;
    std::string authButtonTitle() const override { return "Login"; }
    void authButtonClicked() override { linkButtonClicked(); }
    void cancelOperations() override;

private:
    void openSignIn();
    void observeSession();
    std::shared_ptr<BoxObject> childObject(const CloudItem& item) const;

    std::shared_ptr<BoxObject> currentFolder_;
    std::shared_ptr<BoxObject> rootFolder_;
    // The file objects whose download runs.
    std::vector<std::shared_ptr<BoxObject>> downloads_;
    bool userCancelled_ = false;
};
