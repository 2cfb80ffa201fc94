#pragma once

// The Box library's item picker: one folder of the user's Box per screen,
// listed a page at a time (100 items, then a "Load more files ..." row),
// with sizes, dates, icons and image thumbnails. Tapping a folder walks into
// it (a new picker on the navigation stack); tapping a file, or Select for
// the folder shown, hands the choice to the delegate; Close cancels. With
// selectableObjectType 1 only folders can be chosen: file rows are greyed
// and refuse touches, and a toolbar with Select shows.
//
// When the session cannot be used (its refresh failed, or a request's token
// was refused for good) the listing gives way to the sign-in screen, and a
// successful sign-in brings it back and lists the folder again. The screen
// hears the session's notifications only while it is on screen: the token
// refresh (thumbnails refused for an expired token are fetched again), and
// the refresh error while listing or the sign-in while signing in.
//
// The library's completion blocks and the session's notifications arrive on
// its network thread; every change of the screen, its items and its counts
// is made on the main queue.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoxAuthorizationViewController.h"
#include "BoxFile.h"
#include "BoxFolder.h"
#include "BoxItem.h"
#include "BoxItemPickerHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableViewController.h"

class BoxSDK;
class BoxItemPickerViewController;

// selectableObjectType: only folders may be chosen; any other value lets
// files be chosen too.
inline constexpr unsigned BoxItemPickerObjectTypeFolder = 1;
inline constexpr unsigned BoxItemPickerObjectTypeFileAndFolder = 0;

// The picker's two states.
inline constexpr std::int32_t BoxItemPickerStateAuthenticate = 1;
inline constexpr std::int32_t BoxItemPickerStateBrowse = 2;

class BOXItemPickerDelegate {
public:
    virtual ~BOXItemPickerDelegate() = default;
    virtual void itemPickerControllerDidSelectBoxFile(BoxItemPickerViewController& picker,
                                                      const std::shared_ptr<BoxFile>& file) {}
    virtual void itemPickerControllerDidSelectBoxFolder(BoxItemPickerViewController& picker,
                                                        const std::shared_ptr<BoxFolder>& folder) = 0;
    virtual void itemPickerControllerDidCancel(BoxItemPickerViewController& picker) = 0;
};

// What the picker's table asks the picker.
class BoxItemPickerTableViewControllerDelegate {
public:
    virtual ~BoxItemPickerTableViewControllerDelegate() = default;
    virtual std::size_t currentNumberOfItems() = 0;
    virtual std::size_t totalNumberOfItems() = 0;
    virtual std::shared_ptr<BoxItem> itemAtIndex(std::size_t index) = 0;
    virtual void loadNextSetOfItems() = 0;
    virtual std::filesystem::path thumbnailPath() = 0;
    virtual bool thumbnailsEnabled() = 0;
    virtual bool fileSelectionEnabled() = 0;
    virtual BoxSDK* currentSDK() = 0;
};

// The picker's table: one row per item held, plus "Load more files ..."
// while the folder holds more.
class BoxItemPickerTableViewController : public platform::UITableViewController {
public:
    explicit BoxItemPickerTableViewController(std::shared_ptr<BoxItemPickerHelper> helper);

    std::shared_ptr<BoxItemPickerViewController> itemPicker() const { return itemPicker_.lock(); }
    void setItemPicker(std::weak_ptr<BoxItemPickerViewController> picker) { itemPicker_ = std::move(picker); }
    std::shared_ptr<BoxItemPickerTableViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<BoxItemPickerTableViewControllerDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<BoxItemPickerHelper>& helper() const { return helper_; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    // Reloads the rows and shows the table.
    void refreshData();

    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    std::optional<platform::NSIndexPath> willSelectRowAtIndexPath(platform::UITableView& table,
                                                                  const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

private:
    bool isLoadMoreRow(std::int64_t row);
    bool isSelectable(const BoxItem& item);

    std::weak_ptr<BoxItemPickerViewController> itemPicker_;
    std::weak_ptr<BoxItemPickerTableViewControllerDelegate> delegate_;
    std::shared_ptr<BoxItemPickerHelper> helper_;
};

class BoxItemPickerViewController : public platform::UIViewController,
                                    public BoxItemPickerTableViewControllerDelegate,
                                    public BoxAuthorizationViewControllerDelegate {
public:
    // initWithSDK:rootFolderID:thumbnailsEnabled:cachedThumbnailsPath:
    // selectableObjectType:. The SDK must outlive the picker.
    static std::shared_ptr<BoxItemPickerViewController> create(BoxSDK* sdk, std::string rootFolderID,
                                                               bool thumbnailsEnabled,
                                                               std::filesystem::path cachedThumbnailsPath,
                                                               unsigned selectableObjectType);
    ~BoxItemPickerViewController() override;

    std::shared_ptr<BOXItemPickerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<BOXItemPickerDelegate> delegate) { delegate_ = std::move(delegate); }
    BoxSDK* sdk() const { return sdk_; }
    const std::string& folderID() const { return folderID_; }
    const std::shared_ptr<BoxFolder>& folder() const { return folder_; }
    unsigned numberOfItemsPerPage() const { return numberOfItemsPerPage_; }
    void setNumberOfItemsPerPage(unsigned count) { numberOfItemsPerPage_ = count == 0 ? 1 : count; }
    unsigned currentPage() const { return currentPage_; }
    unsigned totalCount() const { return totalCount_; }
    const std::vector<std::shared_ptr<BoxItem>>& items() const { return items_; }
    unsigned selectableObjectType() const { return selectableObjectType_; }
    std::int32_t folderPickerState() const { return folderPickerState_; }
    const std::shared_ptr<BoxItemPickerHelper>& helper() const { return helper_; }

    std::shared_ptr<BoxItemPickerTableViewController> tableViewPicker();
    // The navigation controller (bar hidden) around the sign-in screen.
    std::shared_ptr<platform::UINavigationController> authorizationViewController();
    std::shared_ptr<platform::UIBarButtonItem> selectItem();
    std::shared_ptr<platform::UIBarButtonItem> closeItem();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void closeTouched();
    void selectTouched();
    // Deletes the thumbnail folder.
    void purgeCache();
    // Asks for the folder's information and lists the current pages.
    void populateFolderPicker();
    // Lists the current page.
    void refreshData();

    // Swaps in the sign-in screen / back to the listing.
    void boxAuthenticationDidFailed();
    void boxSessionDidBecameAuthenticated();
    void boxSessionsDidRefreshToken();

    // The table's questions.
    std::size_t currentNumberOfItems() override { return items_.size(); }
    std::size_t totalNumberOfItems() override { return totalCount_; }
    std::shared_ptr<BoxItem> itemAtIndex(std::size_t index) override;
    void loadNextSetOfItems() override;
    std::filesystem::path thumbnailPath() override { return thumbnailPath_; }
    bool thumbnailsEnabled() override { return thumbnailsEnabled_; }
    bool fileSelectionEnabled() override { return selectableObjectType_ != BoxItemPickerObjectTypeFolder; }
    BoxSDK* currentSDK() override { return sdk_; }

    // The sign-in screen's host.
    void authorizationViewControllerDidStartLoading(BoxAuthorizationViewController&) override {}
    void authorizationViewControllerDidFinishLoading(BoxAuthorizationViewController&) override {}
    void authorizationViewControllerDidCancel(BoxAuthorizationViewController& controller) override;
    std::optional<bool> shouldLoadReceivedOAuth2RedirectRequest(BoxAuthorizationViewController& controller,
                                                                const platform::URLRequest& request) override;

private:
    BoxItemPickerViewController(BoxSDK* sdk, std::string rootFolderID, bool thumbnailsEnabled,
                                std::filesystem::path cachedThumbnailsPath, unsigned selectableObjectType);

    void observe(std::string_view name);
    void stopObserving(std::string_view name);
    void stopObservingAll();
    // Runs the work on the main queue while the picker lives.
    void onMain(std::function<void(BoxItemPickerViewController&)> work);
    void setPrompt(std::string prompt);
    void setBarTint(platform::UIColor color);
    void endRefreshing();
    void listed(const std::shared_ptr<class BoxCollection>& collection, unsigned offset);
    void finish(bool selected);

    std::weak_ptr<BOXItemPickerDelegate> delegate_;
    BoxSDK* sdk_;
    std::string folderID_;
    std::shared_ptr<BoxFolder> folder_;
    unsigned numberOfItemsPerPage_ = 100;
    unsigned currentPage_ = 1;
    unsigned totalCount_ = 0;
    std::vector<std::shared_ptr<BoxItem>> items_;
    std::filesystem::path thumbnailPath_;
    bool thumbnailsEnabled_;
    unsigned selectableObjectType_;
    std::int32_t folderPickerState_ = BoxItemPickerStateBrowse;
    std::shared_ptr<BoxItemPickerTableViewController> tableViewPicker_;
    std::shared_ptr<platform::UINavigationController> authorizationViewController_;
    std::shared_ptr<platform::UIBarButtonItem> selectItem_;
    std::shared_ptr<platform::UIBarButtonItem> closeItem_;
    std::shared_ptr<BoxItemPickerHelper> helper_;
    std::map<std::string, platform::NotificationCenter::Token, std::less<>> observers_;
};

// The navigation controller a picker is presented in: the keyboard of the
// sign-in page may be dismissed in a form sheet.
class BoxItemPickerNavigationController : public platform::UINavigationController {
public:
    using platform::UINavigationController::UINavigationController;
    bool disablesAutomaticKeyboardDismissal() const { return false; }
};
