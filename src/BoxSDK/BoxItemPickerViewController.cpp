/*
 * Shows one folder of the service as a paged table, lets the user browse into subfolders, pick a
 * file or the current folder, and swaps in a sign-in screen when the session's token cannot be
 * refreshed. The picker is the table controller's delegate: the table asks it for counts and
 * items, and it asks the service for folder info and for pages, which `listed` merges into
 * `items_`. The library's completion blocks and session notifications arrive off the main thread
 * and are moved to the main queue through weak pointers, so a closed picker drops them. Each
 * picker owns its own helper for dates and thumbnails.
 */
#include "BoxItemPickerViewController.h"

#include <algorithm>

#include <fmt/printf.h>

#include "BOXItemPickerTableViewCell.h"
#include "BoxCollection.h"
#include "BoxFoldersRequestBuilder.h"
#include "BoxItemBoxAdditions.h"
#include "BoxSDK.h"
#include "BoxSDKConstants.h"
#include "NSStringBoxAdditions.h"
#include "UIImageBoxAdditions.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UIView.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Shown as the navigation prompt when a folder request fails for any reason other than the
// session's token.
constexpr const char* kRetrievalError = "An error occured while retrieving data";

// Takes a level on the 0...255 scale for all three channels, fully opaque; for example, grey(245)
// gives about 0.96 for red, green and blue.
UIColor grey(double level) { return UIColor::colorWithRed(level / 255, level / 255, level / 255, 1); }

// Either test is enough, so an item held as a plain BoxItem whose type string is "folder" still
// counts as a folder.
bool isFolder(const BoxItem& item) {
    return dynamic_cast<const BoxFolder*>(&item) != nullptr || item.type() == "folder";
}

// These two codes send the picker to the sign-in screen instead of showing the retrieval error.
bool isAuthenticationError(const Error& error) {
    return error.domain == BoxSDKErrorDomain &&
           (error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued ||
            error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued);
}

// The library will send the same request again after refreshing the token, so callers drop this
// failure and let the re-run copy answer.
bool willRunAgain(const Error& error) {
    return error.domain == BoxSDKErrorDomain &&
           error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued;
}

}  // namespace

// ---- the table ----------------------------------------------------------------

BoxItemPickerTableViewController::BoxItemPickerTableViewController(std::shared_ptr<BoxItemPickerHelper> helper)
    : UITableViewController(UITableViewStyle::Plain), helper_(std::move(helper)) {}

// The table starts fully transparent and only shows once refreshData has loaded rows; the
// one-point header draws a light grey line above the first row.
void BoxItemPickerTableViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    auto table = tableView();
    table->setAlpha(0);
    table->setRowHeight(58);
    table->setBackgroundColor(UIColor::whiteColor());
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, table->bounds().size.width, 1));
    header->setBackgroundColor(grey(245));
    table->setTableHeaderView(header);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
}

// Stops the helper's thumbnail fetches and its waiting retries whenever the table leaves the
// screen, including when a subfolder's picker is pushed.
void BoxItemPickerTableViewController::viewWillDisappear(bool animated) {
    UITableViewController::viewWillDisappear(animated);
    helper_->cancelThumbnailOperations();
}

// Besides reloading, this reveals the table that viewDidLoad hid.
void BoxItemPickerTableViewController::refreshData() {
    auto table = tableView();
    table->reloadData();
    table->setAlpha(1);
}

// The extra row sits just past the held items and exists only while fewer items are held than the
// folder's total: with 20 of 45 held, row 20 is the load-more row; with 45 of 45, there is none.
bool BoxItemPickerTableViewController::isLoadMoreRow(std::int64_t row) {
    auto d = delegate();
    return d && static_cast<std::size_t>(row) == d->currentNumberOfItems() &&
           d->currentNumberOfItems() < d->totalNumberOfItems();
}

// Folders are always selectable so the user can browse into them; files are selectable only when
// the delegate enables file selection, and without a delegate only folders are.
bool BoxItemPickerTableViewController::isSelectable(const BoxItem& item) {
    auto d = delegate();
    return (d && d->fileSelectionEnabled()) || isFolder(item);
}

std::int64_t BoxItemPickerTableViewController::numberOfRowsInSection(UITableView&, std::int64_t) {
    auto d = delegate();
    if (!d) return 0;
    const std::size_t held = d->currentNumberOfItems();
    // One extra row for "Load more" when items remain: 20 of 45 held gives 21 rows.
    return static_cast<std::int64_t>(held + (held < d->totalNumberOfItems() ? 1 : 0));
}

// Uses two reuse identifiers, one for the footer row and one for item rows, so each kind only gets
// back cells of its own layout.
std::shared_ptr<UITableViewCell> BoxItemPickerTableViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                         const NSIndexPath& indexPath) {
    auto d = delegate();
    if (isLoadMoreRow(indexPath.row)) {
        auto cell = table.dequeueReusableCellWithIdentifier("BoxFooterCell");
        if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "BoxFooterCell");
        cell->textLabel()->setText(localizedString("Load more files ..."));
        cell->textLabel()->setTextColor(grey(86));
        // Only the text is shown on the footer, so any image and detail text are cleared.
        cell->imageView()->setImage(nullptr);
        if (auto detail = cell->detailTextLabel()) detail->setText("");
        return cell;
    }
    // No item when there is no delegate or the row lies past the held items; the cell then goes
    // back without being set up.
    auto item = d ? d->itemAtIndex(static_cast<std::size_t>(indexPath.row)) : nullptr;
    // A dequeued cell that is not a BOXItemPickerTableViewCell casts to null, and a fresh one is
    // built.
    auto cell = std::dynamic_pointer_cast<BOXItemPickerTableViewCell>(table.dequeueReusableCellWithIdentifier("BoxCell"));
    if (!cell) {
        cell = std::make_shared<BOXItemPickerTableViewCell>(UITableViewCellStyle::Subtitle, "BoxCell");
        cell->setSelectionStyle(UITableViewCellSelectionStyle::Gray);
        cell->textLabel()->setFont(UIFont::systemFontOfSize(16));
        cell->detailTextLabel()->setFont(UIFont::systemFontOfSize(13));
    }
    if (!item) return cell;
    // The helper, thumbnail folder and thumbnail switch are set on every use, so a reused cell
    // always carries this picker's settings.
    cell->setHelper(helper_);
    const bool enabled = isSelectable(*item);
    cell->setEnabled(enabled);
    cell->setSelectionStyle(enabled ? UITableViewCellSelectionStyle::Gray : UITableViewCellSelectionStyle::None);
    cell->setCachePath(d->thumbnailPath());
    cell->setShowThumbnails(d->thumbnailsEnabled());
    cell->setItem(item);
    cell->textLabel()->setText(item->name().value_or(""));
    // An item without a size is shown as zero bytes.
    const auto bytes = static_cast<std::int64_t>(item->size().value_or(0));
    // The detail reads as the human-readable size, then the modification date from the helper's
    // per-item cache; an item without a date shows an empty date.
    cell->detailTextLabel()->setText(fmt::sprintf(localizedString("%s - Last update : %s"),
                                                  box_humanReadableStringForByteSize(bytes),
                                                  helper_->dateStringForItem(*item)));
    cell->textLabel()->setTextColor(enabled ? grey(86) : UIColor::lightGrayColor());
    cell->detailTextLabel()->setTextColor(enabled ? grey(150) : UIColor::lightGrayColor());
    return cell;
}

std::optional<NSIndexPath> BoxItemPickerTableViewController::willSelectRowAtIndexPath(UITableView&,
                                                                                      const NSIndexPath& indexPath) {
    // The load-more row can always be selected; returning nullopt below keeps disabled rows and
    // rows without an item from being selected.
    if (isLoadMoreRow(indexPath.row)) return indexPath;
    auto d = delegate();
    auto item = d ? d->itemAtIndex(static_cast<std::size_t>(indexPath.row)) : nullptr;
    if (!item || !isSelectable(*item)) return std::nullopt;
    return indexPath;
}

void BoxItemPickerTableViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    // Holds this controller alive while the delegate and navigation calls below run.
    auto keep = sharedAs<BoxItemPickerTableViewController>();
    auto d = delegate();
    if (!d) return;
    if (isLoadMoreRow(indexPath.row)) {
        // The footer row is deselected at once, since it only triggers the next page and leaves
        // nothing chosen.
        table.deselectRowAtIndexPath(indexPath, true);
        d->loadNextSetOfItems();
        return;
    }
    auto item = d->itemAtIndex(static_cast<std::size_t>(indexPath.row));
    auto picker = itemPicker();
    if (!item || !picker) return;
    // A folder opens a new picker for it with the same SDK, thumbnail settings, selectable type
    // and picker delegate; an item without an id uses "" as the folder id.
    if (isFolder(*item)) {
        auto next = BoxItemPickerViewController::create(d->currentSDK(), item->modelID().value_or(""),
                                                        d->thumbnailsEnabled(), d->thumbnailPath(),
                                                        picker->selectableObjectType());
        next->setDelegate(picker->delegate());
        if (auto navigation = navigationController()) navigation->pushViewController(next, true);
        return;
    }
    // With file selection off, a tapped file does nothing.
    if (!d->fileSelectionEnabled()) return;
    // In-memory thumbnails are dropped before the file goes to the delegate; a non-folder item
    // that is not a BoxFile is not passed on.
    helper_->purgeInMemoryCache();
    if (auto pickerDelegate = picker->delegate()) {
        if (auto file = std::dynamic_pointer_cast<BoxFile>(item)) pickerDelegate->itemPickerControllerDidSelectBoxFile(*picker, file);
    }
}

// ---- the picker -----------------------------------------------------------------

BoxItemPickerViewController::BoxItemPickerViewController(BoxSDK* sdk, std::string rootFolderID, bool thumbnailsEnabled,
                                                         fs::path cachedThumbnailsPath, unsigned selectableObjectType)
    : sdk_(sdk),
      folderID_(std::move(rootFolderID)),
      thumbnailPath_(std::move(cachedThumbnailsPath)),
      thumbnailsEnabled_(thumbnailsEnabled),
      selectableObjectType_(selectableObjectType),
      helper_(std::make_shared<BoxItemPickerHelper>(sdk)) {}

// The picker hands out shared and weak pointers to itself through sharedAs, so it is built here
// straight into a shared_ptr.
std::shared_ptr<BoxItemPickerViewController> BoxItemPickerViewController::create(BoxSDK* sdk, std::string rootFolderID,
                                                                                 bool thumbnailsEnabled,
                                                                                 fs::path cachedThumbnailsPath,
                                                                                 unsigned selectableObjectType) {
    return std::shared_ptr<BoxItemPickerViewController>(new BoxItemPickerViewController(
        sdk, std::move(rootFolderID), thumbnailsEnabled, std::move(cachedThumbnailsPath), selectableObjectType));
}

// Removes every notification registration still held, so the center keeps no token for a picker
// that is gone.
BoxItemPickerViewController::~BoxItemPickerViewController() { stopObservingAll(); }

// The weak pointer keeps queued work from holding the picker alive; if the picker is gone when the
// main queue runs the block, the work is skipped.
void BoxItemPickerViewController::onMain(std::function<void(BoxItemPickerViewController&)> work) {
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    DispatchQueue::main().async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Built once on first use, with this picker as both its item picker and its data delegate, so the
// table reads counts and items from here.
std::shared_ptr<BoxItemPickerTableViewController> BoxItemPickerViewController::tableViewPicker() {
    if (!tableViewPicker_) {
        tableViewPicker_ = std::make_shared<BoxItemPickerTableViewController>(helper_);
        tableViewPicker_->setItemPicker(sharedAs<BoxItemPickerViewController>());
        tableViewPicker_->setDelegate(sharedAs<BoxItemPickerViewController>());
    }
    return tableViewPicker_;
}

// Built once from the session's authorize URL and redirect URI and kept until a sign-in completes,
// when boxSessionDidBecameAuthenticated drops it.
std::shared_ptr<UINavigationController> BoxItemPickerViewController::authorizationViewController() {
    if (!authorizationViewController_) {
        auto session = sdk_->OAuth2Session();
        auto screen = BoxAuthorizationViewController::create(session->authorizeURL(), session->redirectURIString());
        screen->setDelegate(sharedAs<BoxItemPickerViewController>());
        authorizationViewController_ = UINavigationController::withRootViewController(screen);
        authorizationViewController_->setNavigationBarHidden(true);
        authorizationViewController_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                                                  UIViewAutoresizingFlexibleHeight);
    }
    return authorizationViewController_;
}

std::shared_ptr<UIBarButtonItem> BoxItemPickerViewController::selectItem() {
    if (!selectItem_) {
        // Tapping Select calls finish(true), which hands the current folder to the delegate.
        selectItem_ = UIBarButtonItem::itemWithTitle(
            localizedString("Select"), UIBarButtonItemStyle::Bordered,
            targetAction(sharedAs<BoxItemPickerViewController>(), &BoxItemPickerViewController::selectTouched));
        selectItem_->setWidth(100);
    }
    return selectItem_;
}

std::shared_ptr<UIBarButtonItem> BoxItemPickerViewController::closeItem() {
    if (!closeItem_) {
        // Tapping Close calls finish(false), which tells the delegate the picker was cancelled.
        closeItem_ = UIBarButtonItem::itemWithTitle(
            localizedString("Close"), UIBarButtonItemStyle::Bordered,
            targetAction(sharedAs<BoxItemPickerViewController>(), &BoxItemPickerViewController::closeTouched));
    }
    return closeItem_;
}

void BoxItemPickerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The thumbnail folder is created with any missing parents; a failure is ignored through the
    // error code, and an empty path skips this.
    if (!thumbnailPath_.empty()) {
        std::error_code ec;
        fs::create_directories(thumbnailPath_, ec);
    }
    auto table = tableViewPicker();
    // The table fills the picker's view; the picker starts in the browse state until a token
    // failure swaps in the sign-in screen.
    addChildViewController(table);
    table->view()->setFrame(view()->bounds());
    view()->addSubview(table->view());
    folderPickerState_ = BoxItemPickerStateBrowse;
}

// Registers at most once per name, only for notifications posted by this SDK's session, and keeps
// the token so stopObserving can remove it.
void BoxItemPickerViewController::observe(std::string_view name) {
    if (observers_.contains(name)) return;
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    const std::string key(name);
    auto token = NotificationCenter::defaultCenter().addObserver(
        key, sdk_->OAuth2Session().get(), [weak, key](const Notification&) {
            // Posted on the library's network thread.
            DispatchQueue::main().async([weak, key] {
                auto self = weak.lock();
                // Checking the name again on the main queue drops a notification that was queued
                // before stopObserving removed its registration.
                if (!self || !self->observers_.contains(key)) return;
                if (key == BoxOAuth2SessionDidRefreshTokensNotification) self->boxSessionsDidRefreshToken();
                else if (key == BoxOAuth2SessionDidReceiveRefreshErrorNotification) self->boxAuthenticationDidFailed();
                else if (key == BoxOAuth2SessionDidBecomeAuthenticatedNotification) self->boxSessionDidBecameAuthenticated();
            });
        });
    observers_.emplace(key, token);
}

void BoxItemPickerViewController::stopObserving(std::string_view name) {
    auto found = observers_.find(name);
    if (found == observers_.end()) return;
    NotificationCenter::defaultCenter().removeObserver(found->second);
    observers_.erase(found);
}

void BoxItemPickerViewController::stopObservingAll() {
    for (auto& [name, token] : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void BoxItemPickerViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Token refreshes are always watched; refresh errors only while browsing and successful
    // sign-in only while the sign-in screen is shown.
    observe(BoxOAuth2SessionDidRefreshTokensNotification);
    if (folderPickerState_ == BoxItemPickerStateBrowse) observe(BoxOAuth2SessionDidReceiveRefreshErrorNotification);
    if (folderPickerState_ == BoxItemPickerStateAuthenticate) observe(BoxOAuth2SessionDidBecomeAuthenticatedNotification);

    view()->setBackgroundColor(UIColor::whiteColor());
    // Sets the title of the back button that pushed subfolder pickers show for this one.
    navigationItem()->setBackBarButtonItem(
        UIBarButtonItem::itemWithTitle(localizedString("Back"), UIBarButtonItemStyle::Bordered));
    navigationItem()->setRightBarButtonItem(closeItem());
    if (auto navigation = navigationController()) {
        auto bar = navigation->navigationBar();
        bar->setTitleTextAttributes({.textColor = UIColor::whiteColor(),
                                     .textShadowColor = UIColor::blackColor(),
                                     .textShadowOffset = CGSizeMake(0, 0),
                                     .font = UIFont::boldSystemFontOfSize(16)});
        // The cap insets keep 20 points at top and bottom and one at each side fixed while the
        // middle stretches to the bar's size.
        if (auto background = imageFromBoxSDKResourcesBundleWithName("bkg-navbar"))
            bar->setBackgroundImage(background->resizableImageWithCapInsets(UIEdgeInsetsMake(20, 1, 20, 1)));
        bar->setTintColor(UIColor::whiteColor());
    }
    // Runs on every appearance, so coming back to this picker asks for the folder again.
    populateFolderPicker();
}

void BoxItemPickerViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    // All three registrations end while the picker is off screen; viewWillAppear adds the ones
    // matching the state back.
    stopObserving(BoxOAuth2SessionDidRefreshTokensNotification);
    stopObserving(BoxOAuth2SessionDidReceiveRefreshErrorNotification);
    stopObserving(BoxOAuth2SessionDidBecomeAuthenticatedNotification);
}

void BoxItemPickerViewController::setPrompt(std::string prompt) { navigationItem()->setPrompt(std::move(prompt)); }

void BoxItemPickerViewController::setBarTint(UIColor color) {
    if (auto navigation = navigationController()) navigation->navigationBar()->setTintColor(std::move(color));
}

void BoxItemPickerViewController::endRefreshing() {
    if (auto control = tableViewPicker()->refreshControl()) control->endRefreshing();
}

// Asks for the folder's info and, through refreshData, for the current page at the same time,
// without waiting for the info to arrive.
void BoxItemPickerViewController::populateFolderPicker() {
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    sdk_->foldersManager()->folderInfoWithID(
        folderID_, nullptr,
        [weak](std::shared_ptr<BoxFolder> folder) {
            if (auto self = weak.lock()) {
                self->onMain([folder](BoxItemPickerViewController& picker) {
                    // The flexible space pushes Select to the right edge; the toolbar is only
                    // unhidden when file selection is off, that is when a folder is being picked.
                    picker.setToolbarItems({UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace),
                                            picker.selectItem()});
                    if (auto navigation = picker.navigationController(); navigation && !picker.fileSelectionEnabled()) {
                        navigation->setToolbarHidden(false);
                        if (auto footer = imageFromBoxSDKResourcesBundleWithName("footer"))
                            navigation->toolbar()->setBackgroundImage(
                                footer->resizableImageWithCapInsets(UIEdgeInsetsMake(16, 1, 16, 1)));
                    }
                    picker.setTitle(folder->name().value_or(""));
                    // The folder stored here is what Select hands to the delegate.
                    picker.folder_ = folder;
                    picker.setPrompt("");
                    auto table = picker.tableViewPicker();
                    // The refresh control is added only once; pulling it lists the current page
                    // again through refreshData.
                    if (!table->refreshControl()) {
                        auto control = std::make_shared<UIRefreshControl>();
                        std::weak_ptr<BoxItemPickerViewController> owner = picker.sharedAs<BoxItemPickerViewController>();
                        control->addTarget(
                            [owner](UIControl&) {
                                if (auto p = owner.lock()) p->refreshData();
                            },
                            UIControlEventValueChanged);
                        table->setRefreshControl(control);
                    }
                });
            }
        },
        [weak](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            auto self = weak.lock();
            // The weak pointer is locked first, so a failure for a closed picker is ignored as
            // well as one the library will send again.
            if (!self || willRunAgain(error)) return;  // the copy after the token refresh answers
            // Only a bool crosses to the main queue; the error itself stays on the network thread.
            const bool authentication = isAuthenticationError(error);
            self->onMain([authentication](BoxItemPickerViewController& picker) {
                if (authentication) picker.boxAuthenticationDidFailed();
                else picker.setPrompt(localizedString(kRetrievalError));
            });
        });
    refreshData();
}

void BoxItemPickerViewController::refreshData() {
    // Starts the spinner for loads not begun by pulling, such as the first listing and load more.
    if (auto control = tableViewPicker()->refreshControl(); control && !control->isRefreshing()) control->beginRefreshing();
    // Pages count from one: with n items per page, page 3 asks from offset 2n.
    const unsigned offset = numberOfItemsPerPage_ * (currentPage_ - 1);
    // Asks only for the three fields the cells show: size, name and modification date.
    auto builder = std::make_shared<BoxFoldersRequestBuilder>(Value::dictionary(
        {{"fields", "size,name,modified_at"}, {"limit", static_cast<std::int64_t>(numberOfItemsPerPage_)},
         {"offset", static_cast<std::int64_t>(offset)}}));
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    sdk_->foldersManager()->folderItemsWithID(
        folderID_, builder,
        [weak, offset](std::shared_ptr<BoxCollection> collection) {
            if (auto self = weak.lock())
                self->onMain([collection, offset](BoxItemPickerViewController& picker) { picker.listed(collection, offset); });
        },
        [weak](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            auto self = weak.lock();
            if (!self) return;
            const bool again = willRunAgain(error);
            const bool authentication = isAuthenticationError(error);
            self->onMain([again, authentication](BoxItemPickerViewController& picker) {
                if (again) return;  // the copy after the token refresh answers
                // Any failure that will not be retried stops the spinner; a non-token failure also
                // tints the bar red, which the next successful listing turns back to white.
                picker.endRefreshing();
                if (authentication) {
                    picker.boxAuthenticationDidFailed();
                } else {
                    picker.setBarTint(UIColor::redColor());
                    picker.setPrompt(localizedString(kRetrievalError));
                }
            });
        });
}

void BoxItemPickerViewController::listed(const std::shared_ptr<BoxCollection>& collection, unsigned offset) {
    setBarTint(UIColor::whiteColor());
    // A missing or negative total is taken as zero.
    totalCount_ = static_cast<unsigned>(std::max(0.0, collection->totalCount().value_or(0)));
    // The page's entries take their places in the list: listing a page again
    // (after a sign-in, a pull to refresh) replaces it instead of adding a copy.
    std::vector<std::shared_ptr<BoxItem>> page;
    for (std::size_t i = 0; i < collection->numberOfEntries(); ++i) {
        if (auto item = std::dynamic_pointer_cast<BoxItem>(collection->modelAtIndex(i))) page.push_back(item);
    }
    // A page that starts past the held items would leave a gap and is not stored: with 20 held, a
    // page at offset 20 with 20 entries grows the list to 40, one at offset 0 replaces the first
    // 20, and one at offset 40 is dropped.
    if (offset <= items_.size()) {
        if (items_.size() < offset + page.size()) items_.resize(offset + page.size());
        std::copy(page.begin(), page.end(), items_.begin() + offset);
    }
    // A total that has shrunk trims the tail: 40 held against a new total of 35 leaves 35.
    if (items_.size() > totalCount_) items_.resize(totalCount_);
    endRefreshing();
    setPrompt("");
    tableViewPicker()->refreshData();
}

std::shared_ptr<BoxItem> BoxItemPickerViewController::itemAtIndex(std::size_t index) {
    // Returns null for any index past the held items.
    return index < items_.size() ? items_[index] : nullptr;
}

void BoxItemPickerViewController::loadNextSetOfItems() {
    // The page number moves before the request, so refreshData computes the next offset.
    currentPage_ += 1;
    refreshData();
}

void BoxItemPickerViewController::finish(bool selected) {
    // Holds the picker alive through the delegate call, which may release it.
    auto keep = sharedAs<BoxItemPickerViewController>();
    // Thumbnails in memory and requests under way are dropped before the delegate hears of the
    // choice; without a delegate only this cleanup happens.
    helper_->purgeInMemoryCache();
    helper_->cancelThumbnailOperations();
    auto d = delegate();
    if (!d) return;
    if (selected) d->itemPickerControllerDidSelectBoxFolder(*this, folder_);
    else d->itemPickerControllerDidCancel(*this);
}

void BoxItemPickerViewController::closeTouched() { finish(false); }

void BoxItemPickerViewController::selectTouched() { finish(true); }

void BoxItemPickerViewController::purgeCache() {
    // An empty path means no thumbnail folder, so nothing is removed.
    if (thumbnailPath_.empty()) return;
    std::error_code ec;
    // symlink_status does not follow links, so only a real directory at the path is removed; a
    // link there is left alone.
    if (fs::is_directory(fs::symlink_status(thumbnailPath_, ec))) fs::remove_all(thumbnailPath_, ec);
}

void BoxItemPickerViewController::boxAuthenticationDidFailed() {
    auto table = tableViewPicker();
    // Runs only while the table is this picker's child, so repeated token failures swap in the
    // sign-in screen once.
    if (table->parentViewController().get() != this) return;
    setTitle("");
    auto signIn = authorizationViewController();
    addChildViewController(signIn);
    signIn->view()->setFrame(view()->bounds());
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    // Cross-fades for 0.3 seconds; when it ends the table leaves the hierarchy, the picker watches
    // for a sign-in if it is on screen and stops watching refresh errors.
    transitionFromViewController(table, signIn, 0.3, UIViewAnimationOptionTransitionCrossDissolve, nullptr,
                                 [weak, table](bool) {
                                     table->removeFromParentViewController();
                                     if (auto self = weak.lock()) {
                                         if (self->isOnScreen()) self->observe(BoxOAuth2SessionDidBecomeAuthenticatedNotification);
                                         self->stopObserving(BoxOAuth2SessionDidReceiveRefreshErrorNotification);
                                     }
                                 });
    // The state changes at once rather than when the fade ends, so a viewWillAppear during the
    // fade subscribes to sign-in.
    folderPickerState_ = BoxItemPickerStateAuthenticate;
}

void BoxItemPickerViewController::boxSessionDidBecameAuthenticated() {
    auto signIn = authorizationViewController_;
    auto table = tableViewPicker();
    // Runs only while the sign-in screen is this picker's child, so a second notification does
    // nothing.
    if (!signIn || signIn->parentViewController().get() != this) return;
    addChildViewController(table);
    table->view()->setFrame(view()->bounds());
    std::weak_ptr<BoxItemPickerViewController> weak = sharedAs<BoxItemPickerViewController>();
    transitionFromViewController(signIn, table, 0.3, UIViewAnimationOptionTransitionCrossDissolve, nullptr,
                                 [weak, signIn](bool) {
                                     signIn->removeFromParentViewController();
                                     auto self = weak.lock();
                                     if (!self) return;
                                     // The cached sign-in screen is dropped only if it is still
                                     // the one just removed, so the next token failure builds a
                                     // fresh one.
                                     if (self->authorizationViewController_ == signIn)
                                         self->authorizationViewController_.reset();
                                     // After signing in the folder is asked for again, and the
                                     // watched notifications switch back to the browse set.
                                     self->populateFolderPicker();
                                     if (self->isOnScreen()) self->observe(BoxOAuth2SessionDidReceiveRefreshErrorNotification);
                                     self->stopObserving(BoxOAuth2SessionDidBecomeAuthenticatedNotification);
                                 });
    folderPickerState_ = BoxItemPickerStateBrowse;
}

// A new token lets the helper send again the thumbnail requests that were refused for an expired
// one.
void BoxItemPickerViewController::boxSessionsDidRefreshToken() { helper_->retryOperationsAfterTokenRefresh(); }

void BoxItemPickerViewController::authorizationViewControllerDidCancel(BoxAuthorizationViewController&) {
    // Holds the picker alive through the delegate call and the dismissal.
    auto keep = sharedAs<BoxItemPickerViewController>();
    // The delegate hears of a cancel only if the session is still not authorized; the picker is
    // dismissed either way.
    if (!sdk_->OAuth2Session()->isAuthorized()) {
        if (auto d = delegate()) d->itemPickerControllerDidCancel(*this);
    }
    dismissViewControllerAnimated(true);
}

std::optional<bool> BoxItemPickerViewController::shouldLoadReceivedOAuth2RedirectRequest(BoxAuthorizationViewController&,
                                                                                         const URLRequest& request) {
    // The session completes the code grant with the redirect URL; false keeps the sign-in screen
    // from loading the redirect page itself.
    sdk_->OAuth2Session()->performAuthorizationCodeGrantWithReceivedURL(request.url());
    return false;
}
