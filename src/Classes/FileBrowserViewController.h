#pragma once

// One level of a file browser: the folders and files of one folder, stacked
// in a navigation controller, one level per folder. A folder row pushes the
// next level, a file row opens the file in the viewer (the iPad detail pane,
// or a screen pushed on the iPhone). It also carries the "Actions" sheet,
// the hand-over of a file from another application (fileToOpen, openNewFile)
// and, on the root level of an iPad, the split view's delegate role.
//
// The web browser (WebDownloadViewController) and the download screen
// (DownloadManagerViewController) are made by the first level whose view
// loads and handed down to deeper levels: the browser lives in the iPad's
// second detail pane (SecondDetailViewController, made on the iPhone too),
// and hands the links it is asked to download to the download screen, which
// pushes itself on this browser's navigation controller. The toolbar's
// "Web Download" shows the browser (iPad: the second pane becomes the
// detail; iPhone: a new browser is pushed, with the same download screen)
// and "Downloads" pushes the download screen.
//
// File operations on the level's entries: the detail button of a row opens
// its "Options" sheet (folders: Rename; files: Email, Copy, Cut, Rename);
// the toolbar's "New Folder" and the name dialog (TextEditViewController)
// create and rename; editing mode (the Edit button) deletes rows and turns a
// row tap into a rename; copy, cut and paste of one item go through the
// private clipboard (FileClipboard) and the application delegate's
// movingFile flag, asking "Overwrite <name>?" before an existing entry
// gives way; "Email" sends the file as an attachment through the mail
// composer.
//
// The Documents browser (RootViewController) is this class over the local
// Documents folder. A browser over another folder tree (the iCloud
// container) derives from it too and changes what differs through the
// hooks below: where its folder lies (getDocumentFolderPath), how it lists
// (getAllDocuments), where a row's size and date come from (getFileSize,
// getLastestModificationDate) and how a row looks beyond name, picture and
// detail button (styleRow), its root title, the class of its deeper levels,
// its toolbar and what its Actions sheet offers; also how a paste lands
// (pasteTarget, transferPastedItem) and what follows a deletion
// (didDeleteRow).
//
// Paths: a level's folder is the Documents folder joined with
// relativeFolderPath ("Sub", "Sub/Deeper"; nothing on the root level). Entry
// names are single path components; isPlainName() tells names that could
// leave the folder ("", ".", "..", anything with "/").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileInfo.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class UIBarButtonItem;
class UIControl;
class UIPopoverController;
class UIToolbar;
}  // namespace platform

class CloudViewController;
class DownloadManagerViewController;
class WebDownloadViewController;

class FileBrowserViewController : public platform::UIViewController,
                                  public platform::UITableViewDataSource,
                                  public platform::UITableViewDelegate,
                                  public platform::UIActionSheetDelegate,
                                  public platform::UIAlertViewDelegate,
                                  public platform::MFMailComposeViewControllerDelegate,
                                  public platform::UISplitViewControllerDelegate {
public:
    using Path = std::filesystem::path;

    // One entry of the "Actions" sheet: its English title (shown through
    // the string table), whether the sheet offers it on the root level
    // only, and what it does.
    struct SheetAction {
        std::string title;
        bool rootLevelOnly = false;
        std::function<void(FileBrowserViewController&)> run;
    };

    FileBrowserViewController();
    ~FileBrowserViewController() override;

    // The level.
    const std::optional<std::string>& relativeFolderPath() const { return relativeFolderPath_; }
    void setRelativeFolderPath(std::optional<std::string> path) { relativeFolderPath_ = std::move(path); }
    bool isRootLevel() const { return !relativeFolderPath_; }

    // The views of the screen (made when the view loads).
    std::shared_ptr<platform::UITableView> tableView() const { return tableView_; }
    std::shared_ptr<platform::UIToolbar> toolbar() const { return toolbar_; }
    // The toolbar button that opens the Actions sheet (its anchor on iPad).
    std::shared_ptr<platform::UIBarButtonItem> actionButton() const { return actionButton_; }
    // The toolbar buttons that paste and that make a new folder.
    std::shared_ptr<platform::UIBarButtonItem> pasteButton() const { return pasteButton_; }
    std::shared_ptr<platform::UIBarButtonItem> newFolderButton() const { return newFolderButton_; }

    // The iPad detail panes, shared by all levels (handed down on push).
    std::shared_ptr<platform::UIViewController> firstDetailViewController() const { return firstDetailViewController_; }
    void setFirstDetailViewController(std::shared_ptr<platform::UIViewController> pane) {
        firstDetailViewController_ = std::move(pane);
    }
    std::shared_ptr<platform::UIViewController> secondDetailViewController() const { return secondDetailViewController_; }
    void setSecondDetailViewController(std::shared_ptr<platform::UIViewController> pane) {
        secondDetailViewController_ = std::move(pane);
    }
    // The web browser of the second detail pane and the download screen,
    // shared by all levels (handed down on push).
    std::shared_ptr<WebDownloadViewController> webDownloadViewController() const { return webDownloadViewController_; }
    void setWebDownloadViewController(std::shared_ptr<WebDownloadViewController> browser) {
        webDownloadViewController_ = std::move(browser);
    }
    std::shared_ptr<DownloadManagerViewController> downloadManagerViewController() const {
        return downloadManagerViewController_;
    }
    void setDownloadManagerViewController(std::shared_ptr<DownloadManagerViewController> screen) {
        downloadManagerViewController_ = std::move(screen);
    }
    // The split view: the one set on this level (the root level of an
    // iPad), else the split view that holds this level's navigation
    // controller, so that deeper levels reach it too.
    std::shared_ptr<platform::UISplitViewController> splitViewController() const;
    void setSplitViewController(const std::shared_ptr<platform::UISplitViewController>& split) { split_ = split; }
    // While the split view hides the master column: its popover and the
    // button that opens it (from the split view's callbacks). The split view
    // owns both; the level only refers to them, since the popover holds the
    // navigation controller that holds the level.
    std::shared_ptr<platform::UIPopoverController> popoverController() const { return popoverController_.lock(); }
    std::shared_ptr<platform::UIBarButtonItem> rootPopoverButtonItem() const { return rootPopoverButtonItem_.lock(); }
    // True while the first detail pane is the visible detail.
    bool firstDetailViewPicked() const { return firstDetailViewPicked_; }

    // The name (in the Documents folder) of a file another application
    // handed over, opened by the next openNewFile.
    const std::optional<std::string>& fileToOpen() const { return fileToOpen_; }
    void setFileToOpen(std::optional<std::string> name) { fileToOpen_ = std::move(name); }
    // The storage-service chooser last opened from the Actions sheet.
    std::shared_ptr<CloudViewController> cloudViewController() const { return cloudViewController_; }
    void setCloudViewController(std::shared_ptr<CloudViewController> chooser) { cloudViewController_ = std::move(chooser); }
    // The row of the document being opened.
    const std::optional<platform::NSIndexPath>& currentIndexPath() const { return currentIndexPath_; }
    void setCurrentIndexPath(std::optional<platform::NSIndexPath> indexPath) { currentIndexPath_ = indexPath; }

    // Screen life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    void didRotateFromInterfaceOrientation(platform::UIInterfaceOrientation from) override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }
    platform::UIInterfaceOrientation preferredInterfaceOrientationForPresentation() override {
        return platform::UIInterfaceOrientation::Portrait;
    }

    // The table: one section, one row per entry of the listing.
    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override { return 1; }
    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    // Outside editing mode a folder row pushes its level and a file row
    // opens the file; in editing mode a tap renames the row's entry.
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;
    // Delete in editing mode (or by a swipe): deleteFile, and the failure
    // alert "Failed to delete file <name>." when it answers false.
    bool commitEditingStyle(platform::UITableView& table, platform::UITableViewCellEditingStyle style,
                            const platform::NSIndexPath& indexPath) override;

    // File operations.
    // The detail button of a row: the row's "Options" sheet.
    void clickDetailButton(platform::UIControl& sender);
    // Rename the selected row's entry; make a new folder (the name dialog).
    void editSelectedFile();
    void createDirectory();
    // Editing mode: the table follows, and the toolbar is off while editing.
    void setEditing(bool editing, bool animated) override;
    // Every toolbar item on or off; turning them on also refreshes the
    // paste button (and the Actions button, which needs something to offer).
    void enableToolbar(bool enable);
    // The paste button is on exactly when the clipboard holds an item.
    void refreshPasteButton();
    // Removes the entry. Nothing there answers true. A folder that is not
    // empty is kept: the alert "Directory <name> is NOT empty. Cannot
    // delete!" and false. A link is removed as the link.
    bool deleteFile(const std::string& name);
    // Removes everything inside the folder (the folder stays); links inside
    // are removed, never followed.
    void clearFolder(const Path& absolutePath);
    // The entry of the table's selected row, or nothing.
    std::optional<std::string> getSelectedFileName() const;

    // The clipboard. copy and cut put the selected entry on it (cut marks it
    // to be moved); paste puts the clipboard's item into this level. The
    // level's paste button follows at once (on after a copy or cut, off once
    // a paste emptied the clipboard); other levels follow when they appear.
    // The edit menu offers copy and cut, never paste.
    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformAction(platform::UIEditAction action) override;
    bool respondsToEditAction(platform::UIEditAction action) const override;
    void copy() override;
    void cut() override;
    void paste() override;
    // The "Copy" row of the Options sheet.
    void copyAction() { copy(); }
    // The user's answer to the last overwrite question (true: "Yes").
    bool userConfirmed() const { return userConfirmed_; }
    // The overwrite question's answer.
    void clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) override;

    // Mail: the selected file as an attachment ("Email" of the Options
    // sheet), the result told in an alert; without a mail account an alert
    // says so. launchMailAppOnDevice hands a "mailto:" URL to the system.
    void displayComposerSheet();
    void didFinishWithResult(platform::MFMailComposeViewController& controller, platform::MFMailComposeResult result,
                             const std::optional<platform::Error>& error) override;
    void launchMailAppOnDevice();

    // Opening. openFile opens an entry of this level; showFile hands the
    // file to the viewer (fileName: the file in the document's temporary
    // folder to show instead of the document, when override is set);
    // openNewFile opens fileToOpen and clears it.
    void openFile(const std::string& name);
    void showFile(const std::optional<std::string>& fileName, const std::string& name, bool override);
    void showFile(const FileInfo& info);
    void openNewFile();
    // The highest numbered variant "name-N.ext" of "name.ext" in the
    // listing (N at least 1), else the name itself; names that are not
    // exactly "base.ext" are answered unchanged.
    std::string getActualFilename(const std::string& name) const;
    // A name no entry of this level has: the name itself when it is free,
    // else a numbered variant "base-N.ext" with N above the highest one
    // listed (getActualFilename's reading of such names).
    std::string freshFilename(const std::string& name) const;
    // The temporary folder that belongs to a document (a conversion writes
    // its output there): "odf<hash>" in the temporary directory, the hash
    // being the name's string hash without its sign. Created when missing
    // (OdfConverter::getTemporaryFolderPath).
    Path getTemporaryFolderPath(const std::string& name) const;

    // The Actions sheet and its actions.
    virtual void showActions();
    void clickedButtonAtIndex(platform::UIActionSheet& sheet, std::int64_t buttonIndex) override;
    // "WiFi Server": pushes a new Wi-Fi server screen.
    void runHttpServer();
    // "Storage Service": a new chooser, kept in cloudViewController.
    void showStorageManager();
    // A new chooser that is not kept.
    void onCloudButtonClicked();
    // The web browser: on the iPad the second detail pane, which holds it;
    // on the iPhone a new browser pushed, given this level's download
    // screen.
    void showWebDownloader();
    // Pushes the download screen (unless it is on the stack already).
    void showDownloadManager();
    // The help screen.
    void showHelp();
    // An alert titled "Alert" with the message and an "OK" button.
    void showAlert(const std::string& message);

    // iPad: the split view's callbacks and the choice of the detail pane
    // (true: the first pane).
    void willHideViewController(platform::UISplitViewController&, platform::UIViewController& master,
                                const std::shared_ptr<platform::UIBarButtonItem>& barButtonItem,
                                const std::shared_ptr<platform::UIPopoverController>& popover) override;
    void willShowViewController(platform::UISplitViewController&, platform::UIViewController& master,
                                const std::shared_ptr<platform::UIBarButtonItem>& barButtonItem) override;
    void setDetailView(bool firstPane);

    // Paths, sizes and texts of the level's entries.
    virtual Path getDocumentFolderPath() const;
    Path getCurrentAbsolutePath() const;
    Path getAbsolutePath(const std::string& name) const;
    // A folder (following a symbolic link at the path itself); false when
    // nothing is there.
    static bool isDirectory(const Path& absolutePath);
    // True for a path that is no folder or cannot be read, else whether the
    // folder has no entries.
    static bool isDirectoryEmpty(const Path& absolutePath);
    // The level's entries: folders first, then files, each group by name;
    // names ending in "Download.sqlite" (the download store) are left out.
    // An unreadable folder lists as empty.
    virtual std::vector<std::string> getAllDocuments() const;
    // The size and modification date of an entry: by default the file's own.
    virtual std::optional<std::uint64_t> getFileSize(const std::string& name) const;
    virtual std::optional<platform::Date> getLastestModificationDate(const std::string& name) const;
    // "1.50KB", "117.MB": the first four characters of the size in KB
    // (below 1 MB) or MB, cut, not rounded; nothing counts as 0.
    static std::string getFileSizeInMB(std::optional<double> bytes);
    // The bytes of everything below the folder (0 for no folder). Symbolic
    // links inside are counted as links, never followed.
    float getDirectorySize(const std::string& name) const;
    // "<size> - <n> Items" for a folder, nothing for anything else.
    std::optional<std::string> getDirectoryInfo(const std::string& name) const;

    // Whether a name stays a single entry of its folder: not empty, not "."
    // or "..", no "/" and no NUL.
    static bool isPlainName(std::string_view name);

protected:
    // Hooks for the browsers built on this one.
    // The title of the root level.
    virtual std::string rootTitle() const = 0;
    // A new, empty level of the same browser for a folder row.
    virtual std::shared_ptr<FileBrowserViewController> makeFolderLevel() const = 0;
    // What the Actions sheet offers, in order. An action joins the list
    // when the screen it opens exists.
    virtual std::vector<SheetAction> sheetActions() const;
    // Whether the Actions menu shows now as an alert controller (offering
    // every action on every level) instead of a sheet: by default where
    // action menus do (actionMenuUsesAlertController(), cloud/ActionMenu.h).
    virtual bool usesAlertControllerForActions() const;
    // The buttons of the level's toolbar.
    virtual std::vector<std::shared_ptr<platform::UIBarButtonItem>> makeToolbarItems();
    // The iPhone viewer screen for one document (a DocumentViewer): a new
    // DocumentViewController.
    virtual std::shared_ptr<platform::UIViewController> makeDocumentViewController();
    // Starts converting an OpenDocument package (".odt", ".ods", ".odp")
    // for the viewer (DocumentConversion), which shows the page when it is
    // made; true when the package is taken care of (also when its
    // conversion was already running), false to hand it to the viewer as
    // it is.
    virtual bool startConversion(const std::string& name);
    // Clicks of action sheets that are not the Actions sheet: the Options
    // sheet of a row.
    virtual void otherSheetClickedButtonAtIndex(platform::UIActionSheet& sheet, std::int64_t buttonIndex);
    // Where a paste of the entry `name` lands (moving: the item was cut):
    // by default that name in this level's folder.
    virtual Path pasteTarget(const std::string& name, bool moving) const;
    // Moves or copies the pasted item to the target; with replace, what is
    // at the target gives way. Answers whether it worked (paste reports
    // nothing either way). By default FileClipboard::transfer.
    virtual bool transferPastedItem(const Path& source, const Path& target, bool moving, bool replace);
    // A row of the entry `name` as the cell request made it: name, folder or
    // file picture, "[size] date" and the detail button. By default nothing
    // more. Cells are reused, so whatever this changes it sets on every row.
    virtual void styleRow(platform::UITableViewCell& cell, const std::string& name, bool folder);
    // After deleteFile removed a row's entry: by default the row leaves the
    // table, sliding right (the whole table reloads when the folder changed
    // otherwise as well).
    virtual void didDeleteRow(platform::UITableView& table, const platform::NSIndexPath& indexPath);
    // The entry a row stands for: the name its cell shows, while the folder
    // still holds it; else (no cell) the listing's entry at that row.
    // Nothing when the row's entry is gone, so that an operation never hits
    // another entry that moved into its place.
    std::optional<std::string> entryAtRow(const platform::NSIndexPath& indexPath) const;
    // Pushes the name dialog for this level's folder (itemText: the entry
    // to rename; nothing: a new item).
    void openNameDialog(bool isDir, std::optional<std::string> itemText);

    // The actions the Actions sheet would offer here and now: the root-only
    // ones only on the root level, except where the menu is an alert
    // controller (usesAlertControllerForActions()), which offers all.
    std::vector<SheetAction> actionsForCurrentPresentation() const;
    // Enables the Actions button when the sheet has something to offer.
    void refreshActionButton();
    // Hands this level's shared objects to a new deeper level.
    void handDownTo(FileBrowserViewController& level) const;
    // A new web browser screen: typed text goes through the application
    // delegate's URL completion, downloads to this level's download screen.
    std::shared_ptr<WebDownloadViewController> makeWebBrowser() const;

private:
    void updatePopoverSize();
    // The download screen and the second pane with its web browser, made
    // when the level has none; the download screen pushes itself on this
    // level's navigation controller.
    void makeDownloadScreens();

    std::optional<std::string> relativeFolderPath_;
    std::shared_ptr<platform::UITableView> tableView_;
    std::shared_ptr<platform::UIToolbar> toolbar_;
    std::shared_ptr<platform::UIBarButtonItem> actionButton_;
    std::shared_ptr<platform::UIBarButtonItem> pasteButton_;
    std::shared_ptr<platform::UIBarButtonItem> newFolderButton_;
    std::shared_ptr<platform::UIViewController> firstDetailViewController_;
    std::shared_ptr<platform::UIViewController> secondDetailViewController_;
    std::shared_ptr<WebDownloadViewController> webDownloadViewController_;
    std::shared_ptr<DownloadManagerViewController> downloadManagerViewController_;
    std::weak_ptr<platform::UISplitViewController> split_;
    std::weak_ptr<platform::UIPopoverController> popoverController_;
    std::weak_ptr<platform::UIBarButtonItem> rootPopoverButtonItem_;
    bool firstDetailViewPicked_ = false;
    std::optional<std::string> fileToOpen_;
    std::shared_ptr<CloudViewController> cloudViewController_;
    std::optional<platform::NSIndexPath> currentIndexPath_;
    // The paste waiting for the answer to "Overwrite <name>?".
    struct PendingPaste {
        Path source;
        Path target;
    };
    std::optional<PendingPaste> pendingPaste_;
    std::weak_ptr<platform::UIAlertView> overwriteQuestion_;
    bool userConfirmed_ = false;
};
