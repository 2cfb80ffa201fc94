#pragma once

// The iCloud browser: the file browser over the "Documents" folder of the
// application's iCloud container, one level per folder, titled "iCloud
// Drive" on the root level. Everything the Documents browser does it does
// too (rows, Options sheet, name dialog, editing mode and delete, copy, cut
// and paste, mail, the viewer and the OpenDocument conversion, the Actions
// sheet, the iPad panes), on the container's files. What differs:
//
// - Rows come from the iCloud manager (iCloud::sharedCloud()), whose one
//   delegate the visible level is: iCloudFilesDidChange delivers the names
//   and items of the whole container; a level shows those that lie directly
//   in its own folder, folders first, and leaves out names that are gone
//   from the disk already. Pulling the table down asks for the list again;
//   the refreshing ends when it arrives (an empty list too).
// - A file row's picture tells the document's state: "FileInConflict.png"
//   (unresolved conflict versions), "FileSavingError.png",
//   "FileEditingDisabled.png" (those three rows are light grey and have no
//   detail button), "FileClosed.png" (a file open nowhere, the usual state)
//   or "File.png" (the state is unknown). Sizes and dates of the root level
//   come from the manager.
// - Before the level shows its list, the welcome screen (WelcomeViewController)
//   comes up instead on the first use ("HasLaunchedOnce"), when iCloud is
//   unavailable, or when the user has not turned iCloud on for the
//   application ("userCloudPref"). Losing iCloud while the browser is up
//   shows the alert "iCloud Unavailable" and the welcome screen. When the
//   welcome screen goes it posts "iCloud Ready": the visible level takes the
//   manager's delegate place back and asks for the list.
// - A cut item pasted here is moved into the root of the iCloud Documents
//   folder, whatever level shows (moveFileToiCloud: the only way files enter
//   the container); a copied one is copied into the level shown. The new row
//   appears when the manager reports the file.
// - Deleting a row asks the manager for the list again.
// - Its Actions menu is always a sheet: "WiFi Server" and, on the root
//   level only, "Storage Service", on every system (where the Documents
//   browser's becomes an alert controller offering both on every level, an
//   iPad from 8.0 on in portrait, this one hangs from the Actions button).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/FileBrowserViewController.h"
#include "FileRepresentation.h"
#include "iCloud.h"
#include "iCloudDelegate.h"
#include "platform/NotificationCenter.h"

namespace platform {
class BackgroundActivity;
class UIRefreshControl;
}  // namespace platform

class ICloudViewController : public FileBrowserViewController, public iCloudDelegate {
public:
    // Posted by the welcome screen once it is gone.
    static constexpr std::string_view kICloudReadyNotification = "iCloud Ready";
    // User defaults: the user wants iCloud for the application; the iCloud
    // browser was shown before.
    static constexpr std::string_view kUserCloudPrefKey = "userCloudPref";
    static constexpr std::string_view kHasLaunchedOnceKey = "HasLaunchedOnce";

    ICloudViewController();
    ~ICloudViewController() override;

    // The iCloud manager the browser and the welcome screen use: the shared
    // one, or the one a test set (nothing: back to the shared one).
    static std::shared_ptr<iCloud> cloud();
    static void setCloudForTesting(std::shared_ptr<iCloud> manager);

    // What the manager delivered last: every visible name of the container
    // and its item, index by index.
    const std::vector<std::string>& fileNameList() const { return fileNameList_; }
    const std::vector<platform::NSMetadataItem>& fileObjectList() const { return fileObjectList_; }
    std::shared_ptr<platform::UIRefreshControl> refreshControl() const { return refreshControl_; }

    // Screen life.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // True the first time it is asked in the application's life (it notes
    // "HasLaunchedOnce" in the user defaults).
    bool appIsRunningForFirstTime();

    // The manager's callbacks.
    void iCloudAvailabilityDidChangeToState(bool available, const platform::Value& ubiquityToken,
                                            const std::optional<std::filesystem::path>& ubiquityContainer) override;
    void iCloudFilesDidChange(const std::vector<platform::NSMetadataItem>& files,
                              const std::vector<std::string>& fileNames) override;
    // Asks the manager for the list again (pull to refresh, after a delete).
    void refreshCloudList();
    // On "iCloud Ready": takes the manager's delegate place back and asks
    // for the list.
    void refreshCloudListAfterSetup();

    // Moves the file into the root of the iCloud Documents folder under its
    // name, on a background queue; the outcome is only logged ("moved file
    // to cloud: ..." or "Couldn't move file to iCloud: ..."). Nothing is
    // replaced unless `replace` (the user agreed to overwrite): the file is
    // then moved in beside the old one first, and takes its place only once
    // it is there.
    void moveFileToiCloud(const FileRepresentation& file, bool replace = false);

    // The iCloud Documents folder (the manager's; while the manager does not
    // know it yet, where the container keeps it).
    Path getDocumentFolderPath() const override;
    // The rows of this level (see above).
    std::vector<std::string> getAllDocuments() const override;
    std::optional<std::uint64_t> getFileSize(const std::string& name) const override;
    std::optional<platform::Date> getLastestModificationDate(const std::string& name) const override;

    // The document state of an entry of this level as a set of UIDocument
    // state bits (closed, in conflict, saving error, editing disabled);
    // nothing when it cannot be told.
    std::optional<unsigned> documentStateOfEntry(const std::string& name) const;
    // The row picture for a state; true in `blocked` for the states whose
    // rows are grey and have no detail button.
    static std::string imageNameForState(std::optional<unsigned> state, bool* blocked = nullptr);

protected:
    std::string rootTitle() const override;
    bool usesAlertControllerForActions() const override { return false; }
    std::shared_ptr<FileBrowserViewController> makeFolderLevel() const override;
    void styleRow(platform::UITableViewCell& cell, const std::string& name, bool folder) override;
    Path pasteTarget(const std::string& name, bool moving) const override;
    bool transferPastedItem(const Path& source, const Path& target, bool moving, bool replace) override;
    void didDeleteRow(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

private:
    // The welcome screen is due: first use, no iCloud, or not wanted.
    bool needsWelcomeScreen();
    // Presents it, unless something is presented already.
    void presentWelcomeScreen();
    bool folderOfThisLevel(const platform::NSMetadataItem& item) const;
    // While the manager is still setting up (the first use in the process),
    // the first list is under way: the console and tests wait for it (at
    // most kSetUpWaitSeconds).
    void awaitFirstList();

    static constexpr double kSetUpWaitSeconds = 5;

    std::vector<std::string> fileNameList_;
    std::vector<platform::NSMetadataItem> fileObjectList_;
    std::shared_ptr<platform::UIRefreshControl> refreshControl_;
    platform::NotificationCenter::Token readyObserver_;
    std::shared_ptr<platform::BackgroundActivity> firstListPending_;
};
