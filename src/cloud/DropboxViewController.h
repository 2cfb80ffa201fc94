#pragma once

// The Dropbox browser: one Dropbox folder per screen on the cloud browsers'
// frame (CloudBrowserViewController), over DropboxObject. The first screen
// sets up the process's Dropbox session (DropboxObject::initWithRoot with
// the "Dropbox" setting Root) and lists "/", titled "Dropbox"; a folder row
// pushes the next level. The button at the right of the navigation bar
// links the account ("Link Dropbox": the library's login screen, ended by
// the "db-" return that reaches configAuthURL()) or unlinks it ("Unlink
// Dropbox"). A request answered 401 asks "Do you want to relink?".
//
// The sign-in return goes to the browser through the chooser that the
// Documents browser keeps; when that chooser holds no Dropbox browser, the
// newest first Dropbox screen still alive takes it (newestFirstScreen()),
// so that a link started from another chooser completes too.
//
// Soundness:
// - A new folder's path joins the folder's path and the name with one "/"
//   ("/" and "New" give "/New").
// - Appearing lists the folder again unless a listing of it is under way
//   (the one a sign-in return started serves).
// - Only the relink question's own answer starts a relink.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloudBrowserViewController.h"
#include "DropboxObject.h"
#include "DropboxSignInReceiver.h"

class DropboxViewController : public CloudBrowserViewController,
                              public DropboxObjectDelegate,
                              public DropboxSignInReceiver {
public:
    DropboxViewController();

    // The folder this screen lists (set before a pushed level loads).
    const std::shared_ptr<DropboxObject>& currentFolder() const { return currentFolder_; }
    void setCurrentFolder(std::shared_ptr<DropboxObject> folder) { currentFolder_ = std::move(folder); }
    // The last sign-in return the session accepted.
    const std::optional<platform::URL>& authURL() const { return authURL_; }
    // The user id of a pending relink question.
    const std::optional<std::string>& relinkUserId() const { return relinkUserId_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    bool configAuthURL(const platform::URL& url) override;
    void linkButtonClicked();
    void updateButtons();
    void updateUI();
    void loadDriveFiles();
    void refreshButtonClicked() override { loadDriveFiles(); }
    void downloadFile(const std::shared_ptr<DropboxObject>& file);
    void deleteFile(const std::shared_ptr<DropboxObject>& object);
    // The picker goes, however deep it walked, and the file is uploaded.
    void filePickerViewControllerFileSelected(FilePickerViewController& picker) override;

    // DropboxObjectDelegate.
    void folderContentLoaded(const std::shared_ptr<DropboxObject>& folder) override;
    void folderContentLoadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) override;
    void fileContentLoaded(const std::shared_ptr<DropboxObject>& folder) override;
    void fileContentLoadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) override;
    void fileUploaded(const std::shared_ptr<DropboxObject>& file) override;
    void fileUploadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) override;
    void fileDeleted(const std::string& path, const std::shared_ptr<DropboxObject>& sender) override;
    void fileDeletingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) override;
    void folderCreated(const std::shared_ptr<DropboxObject>& folder) override;
    void folderCreatingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) override;
    void authorizationFailed(DBSession& session, const std::string& userId) override;

    // The relink question's answer.
    void clickedButtonAtIndex(platform::UIAlertView& alertView, std::int64_t buttonIndex) override;
    using CloudBrowserViewController::clickedButtonAtIndex;

    // The path of a folder named `name` in the folder at `parent`.
    static std::string childPath(const std::string& parent, const std::string& name);
    // The service's message of a failure ("error" of the user info), or the
    // error's own description.
    static std::string messageOf(const platform::Error& error);

protected:
    std::vector<CloudItem> itemsInSection(std::int64_t section) const override;
    std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) override;
    void createFolderNamed(const std::string& name) override;
    void uploadFileAtPath(const Path& path) override;
    void downloadItem(const CloudItem& item) override;
    void deleteItem(const CloudItem& item) override;
    std::string authButtonTitle() const override { return "Link Dropbox"; }
    void authButtonClicked() override { linkButtonClicked(); }
    void cancelOperations() override;

private:
    std::shared_ptr<DropboxObject> childObject(const CloudItem& item) const;

    std::shared_ptr<DropboxObject> currentFolder_;
    std::optional<platform::URL> authURL_;
    std::optional<std::string> relinkUserId_;
    std::shared_ptr<platform::UIAlertView> relinkQuestion_;
};
