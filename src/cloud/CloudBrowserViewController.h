#pragma once

// The frame the four cloud browsers (Google Drive, OneDrive, Box, Dropbox)
// stand on: one remote folder per screen, drilled into by pushing a new
// level of the same browser. The frame owns everything the browsers share:
// - the screen: the folder table over a toolbar with add ("+"), Refresh,
//   the upload progress view and Edit, and the sign-in button (authButton)
//   at the right of the navigation bar;
// - the table: by default two sections (folders, then files) whose rows a
//   browser gives through itemsInSection(); cells "itemCell" with the
//   folder or file image, the name and "[size] date" (the date alone for an
//   item of no size);
// - the "Actions" menu (New Folder, Upload File) and the "File Actions" menu
//   (Download, Delete) of a tapped file, presented as ActionMenu.h says,
//   with a hook for a browser's own sheet;
// - the folder-name screen and the local file picker, whose answers become
//   createFolderNamed() and uploadFileAtPath();
// - edit mode (delete style on every row), alerts, the loading message;
// - the service folder under Documents (getDownloadFolderPath()) and the
//   local path of a download (downloadPathForRemoteName()).
//
// Safety:
// - Remote names are outside input: a download's local name is one plain
//   component of the service folder (DownloadTarget::localName); a name that
//   cannot be a file ("", ".", "..") or a service folder that leads outside
//   Documents gets the browser's download-failure alert instead.
// - "Download" and "Delete" act on the item the menu was opened for, and on
//   nothing when its row holds another item by the time of the tap (a
//   listing arrived under the open menu).
// - No service can hold the screen: the loading message offers Cancel, and
//   Cancel or going back stops the screen's transfers (a listing or a
//   download that never ends, say).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FilePickerViewController.h"
#include "FolderEditViewController.h"
#include "platform/DateFormatter.h"
#include "platform/Value.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class UIBarButtonItem;
class UIProgressView;
}  // namespace platform

// One row of a browser's table, as the frame shows it.
struct CloudItem {
    std::string name;
    bool isFolder = false;
    std::optional<double> size;  // bytes; nothing or 0 shows the date alone
    std::optional<platform::Date> date;
    // What tells this item from others across listings (the service's id).
    std::string key;
};

class CloudBrowserViewController : public platform::UIViewController,
                                   public platform::UITableViewDataSource,
                                   public platform::UITableViewDelegate,
                                   public platform::UIActionSheetDelegate,
                                   public platform::UIAlertViewDelegate,
                                   public FilePickerViewControllerDelegate,
                                   public FolderEditViewControllerDelegate {
public:
    using Path = std::filesystem::path;

    // The service folder's name under Documents ("GoogleDrive", "SkyDrive",
    // "Box", "Dropbox").
    explicit CloudBrowserViewController(std::string serviceFolderName);

    std::shared_ptr<platform::UITableView> itemTableView() const { return itemTableView_; }
    std::shared_ptr<platform::UIBarButtonItem> addButton() const { return addButton_; }
    std::shared_ptr<platform::UIBarButtonItem> refreshButton() const { return refreshButton_; }
    std::shared_ptr<platform::UIBarButtonItem> editButton() const { return editButton_; }
    std::shared_ptr<platform::UIProgressView> uploadProgressView() const { return uploadProgressView_; }
    std::shared_ptr<platform::UIBarButtonItem> authButton() const { return authButton_; }
    bool isAuthorized() const { return isAuthorized_; }
    void setAuthorized(bool authorized) { isAuthorized_ = authorized; }
    const std::string& serviceFolderName() const { return serviceFolderName_; }

    void loadView() override;
    void viewDidLoad() override;

    // The frame's operations.
    void showActions();
    void edit();
    void setEditing(bool editing, bool animated) override;
    virtual void refreshButtonClicked() = 0;
    void createFolder();
    void uploadFile();
    void folderEditViewControllerDidFinish(FolderEditViewController& screen) override;
    void filePickerViewControllerFileSelected(FilePickerViewController& picker) override;
    // "Alert", the message, "OK"; the browser is the alert's delegate.
    void showAlert(const std::string& message);
    // The alert of a failed operation: `english` localized, with the item's
    // name and the failure's message in its two places.
    void showFailureAlert(std::string_view english, const std::string& name, const std::string& message);
    // "Downloaded to folder" and the service folder's name.
    void showDownloadedAlert();
    static Path getDocumentFolderPath();
    // Documents + "/" + the service folder, made when no folder is there
    // (a failure to make it is not reported here).
    Path getDownloadFolderPath() const;
    // "1.50MB", "0.00MB", "12345MB" (whole MB counts from 10,000 MB on).
    static std::string getFileSizeInMB(std::optional<double> bytes);
    static std::optional<std::string> extensionForMIMEType(std::string_view mimeType);
    // Where a download of the remote name lands, or nothing (after showing
    // downloadFailureMessage()) when it cannot land in the service folder.
    std::optional<Path> downloadPathForRemoteName(const std::string& remoteName);

    // The loading message of an operation (one at a time), and its end. It
    // offers Cancel, which closes it and stops the screen's transfers
    // (cancelOperations()).
    void showLoadingMessage(const std::string& title);
    void dismissLoadingMessage();
    // Leaving the navigation stack (back) stops the screen's transfers too.
    void viewDidDisappear(bool animated) override;
    std::shared_ptr<platform::UIAlertView> loadingMessage() const { return loadingMessage_; }

    // The menus' dispatch.
    void clickedButtonAtIndex(platform::UIActionSheet& sheet, std::int64_t buttonIndex) override;
    // The "File Actions" menu of a file row.
    void showFileActions(const platform::NSIndexPath& indexPath);

    // The table.
    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override { return 2; }
    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;
    std::optional<platform::UITableViewCellEditingStyle> editingStyleForRowAtIndexPath(
        platform::UITableView&, const platform::NSIndexPath&) override;
    bool commitEditingStyle(platform::UITableView&, platform::UITableViewCellEditingStyle style,
                            const platform::NSIndexPath& indexPath) override;
    // The item at a row, or nothing.
    std::optional<CloudItem> itemAtIndexPath(const platform::NSIndexPath& indexPath) const;

    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }
    platform::UIInterfaceOrientation preferredInterfaceOrientationForPresentation() override {
        return platform::UIInterfaceOrientation::Portrait;
    }

    // Date style short, time style medium, the current locale.
    static const platform::DateFormatter& dateFormatter();

protected:
    // ---- what each browser gives ----
    // The rows of a section (the frame asks again whenever it needs them).
    virtual std::vector<CloudItem> itemsInSection(std::int64_t section) const = 0;
    // A new level of the browser for a tapped folder (nothing: no push).
    virtual std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) = 0;
    virtual void createFolderNamed(const std::string& name) = 0;
    virtual void uploadFileAtPath(const Path& path) = 0;
    virtual void downloadItem(const CloudItem& item) = 0;
    virtual void deleteItem(const CloudItem& item) = 0;
    // The alert text when a download cannot land (the browser's own words).
    virtual std::string downloadFailureMessage(const std::string& remoteName) const;
    // The sign-in button's title and action.
    virtual std::string authButtonTitle() const { return ""; }
    virtual void authButtonClicked() {}
    // Whether cells carry the size and date line.
    virtual bool showsDetailText() const { return true; }
    // Stops what the screen has under way (listings, downloads, uploads,
    // changes): nothing of it reports afterwards and nothing waits for it.
    // Called by the loading message's Cancel and when the screen is left.
    virtual void cancelOperations() {}
    // The buttons of the "File Actions" menu (English; shown localized).
    virtual std::vector<std::string> fileActionTitles() const { return {"Download", "Delete"}; }
    // A browser's own sheet: answers true when the sheet was its own.
    virtual bool otherSheetClicked(platform::UIActionSheet& sheet, const std::string& buttonTitle) {
        (void)sheet;
        (void)buttonTitle;
        return false;
    }

private:
    class LoadingCancel;
    void runFileAction(const std::string& title);
    void loadingCancelled(platform::UIAlertView& alert);

    std::string serviceFolderName_;
    std::shared_ptr<platform::UITableView> itemTableView_;
    std::shared_ptr<platform::UIBarButtonItem> addButton_;
    std::shared_ptr<platform::UIBarButtonItem> refreshButton_;
    std::shared_ptr<platform::UIBarButtonItem> editButton_;
    std::shared_ptr<platform::UIProgressView> uploadProgressView_;
    std::shared_ptr<platform::UIBarButtonItem> authButton_;
    std::shared_ptr<platform::UIAlertView> loadingMessage_;
    std::shared_ptr<platform::UIAlertViewDelegate> loadingCancel_;
    bool isAuthorized_ = false;
    // The file the "File Actions" menu was opened for, and its row.
    std::optional<CloudItem> menuItem_;
    std::optional<platform::NSIndexPath> menuIndexPath_;
};
