/*
 * Provides the frame every cloud folder screen is built on: a table of the subclass's items above
 * a toolbar, plus an authorization button on the navigation bar. The table asks itemsInSection for
 * rows on every call, and a folder row pushes the screen that makeLevel returns. File rows, the
 * add menu and swipe deletion end in the subclass hooks createFolderNamed, uploadFileAtPath,
 * downloadItem and deleteItem. loadView must run before viewDidLoad, which wires the table built
 * there. One loading message at a time offers Cancel, which calls cancelOperations as leaving the
 * navigation stack does, and downloads go to a Documents subfolder named after the service.
 */
#include "CloudBrowserViewController.h"

#include <fmt/format.h>

#include <algorithm>

#include "ActionMenu.h"
#include "DownloadTarget.h"
#include "GoogleDriveUtilities.h"
#include "LocalDocuments.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TypeIdentifiers.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
namespace fs = std::filesystem;

CloudBrowserViewController::CloudBrowserViewController(std::string serviceFolderName)
    : serviceFolderName_(std::move(serviceFolderName)) {}

void CloudBrowserViewController::loadView() {
    // The screen: the folder table above a toolbar.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    CGRect bounds = view->bounds();
    const double barHeight = 44;
    // The table fills all but the bottom 44 points, so bounds of 320 by 460 give a table 416 high
    // and a toolbar at y 416.
    itemTableView_ = std::make_shared<UITableView>(CGRectMake(0, 0, bounds.size.width, bounds.size.height - barHeight),
                                                   UITableViewStyle::Plain);
    itemTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, bounds.size.height - barHeight, bounds.size.width, barHeight));
    // The flexible top margin keeps the toolbar pinned to the bottom when the height changes.
    toolbar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);

    auto self = sharedAs<CloudBrowserViewController>();
    // Add opens the actions menu, and refresh calls refreshButtonClicked, which subclasses
    // override.
    addButton_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Add,
                                                     targetAction(self, &CloudBrowserViewController::showActions));
    refreshButton_ = UIBarButtonItem::itemWithSystemItem(
        UIBarButtonSystemItem::Refresh, targetAction(self, &CloudBrowserViewController::refreshButtonClicked));
    // Edit toggles the table's editing mode through edit.
    editButton_ = UIBarButtonItem::itemWithTitle(localizedString("Edit"), UIBarButtonItemStyle::Bordered,
                                                 targetAction(self, &CloudBrowserViewController::edit));
    uploadProgressView_ = std::make_shared<UIProgressView>(UIProgressViewStyle::Bar);
    uploadProgressView_->setHidden(true);
    auto space = [] { return UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace); };
    // Flexible spaces separate the add, refresh, progress and edit items across the bar.
    toolbar->setItems({addButton_, space(), refreshButton_, space(),
                       UIBarButtonItem::itemWithCustomView(uploadProgressView_), space(), editButton_});
    view->addSubview(itemTableView_);
    view->addSubview(toolbar);
    setView(view);
}

void CloudBrowserViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Needs the table made in loadView; this screen serves as both data source and delegate.
    itemTableView_->setDataSource(sharedAs<UITableViewDataSource>());
    itemTableView_->setDelegate(sharedAs<UITableViewDelegate>());
    // The first title comes from authButtonTitle, and subclasses may retitle the button later, as
    // the Box screen does.
    authButton_ = UIBarButtonItem::itemWithTitle(authButtonTitle(), UIBarButtonItemStyle::Bordered,
                                                 targetAction(sharedAs<CloudBrowserViewController>(),
                                                              &CloudBrowserViewController::authButtonClicked));
    navigationItem()->setRightBarButtonItem(authButton_);
}

// ---- edit mode ------------------------------------------------------------

void CloudBrowserViewController::edit() { setEditing(!isEditing(), true); }

// Also reached before the table exists, hence the guard after the base call.
void CloudBrowserViewController::setEditing(bool editing, bool animated) {
    UIViewController::setEditing(editing, animated);
    if (!itemTableView_) return;
    itemTableView_->setEditing(editing, animated);
    // Reads the table's state back after setting it and titles the button to match: Done while
    // editing, Edit otherwise.
    if (itemTableView_->isEditing()) {
        log("Editing");
        if (editButton_) editButton_->setTitle(localizedString("Done"));
    } else {
        log("Not Editing");
        if (editButton_) editButton_->setTitle(localizedString("Edit"));
    }
}

// ---- the two screens the frame pushes -------------------------------------------

void CloudBrowserViewController::createFolder() {
    // The editor is pushed only when this screen sits in a navigation controller; otherwise the
    // menu choice does nothing.
    auto screen = std::make_shared<FolderEditViewController>();
    screen->setDelegate(sharedAs<FolderEditViewControllerDelegate>());
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void CloudBrowserViewController::uploadFile() {
    auto picker = std::make_shared<FilePickerViewController>();
    picker->setDelegate(sharedAs<FilePickerViewControllerDelegate>());
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void CloudBrowserViewController::folderEditViewControllerDidFinish(FolderEditViewController& screen) {
    // The name is read before the pop and handed to the subclass after the editor is gone.
    std::string name = screen.folderName();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
    createFolderNamed(name);
}

void CloudBrowserViewController::filePickerViewControllerFileSelected(FilePickerViewController& picker) {
    auto path = picker.selectedFilePath();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
    // A picker closed without a selection pops and uploads nothing.
    if (path) uploadFileAtPath(*path);
}

// ---- alerts -------------------------------------------------------------------

void CloudBrowserViewController::showAlert(const std::string& message) {
    // This screen is the alert's delegate; loading messages get a separate delegate instead.
    UIAlertView::create(localizedString("Alert"), message, sharedAs<UIAlertViewDelegate>(), localizedString("OK"))->show();
}

void CloudBrowserViewController::showFailureAlert(std::string_view english, const std::string& name,
                                                  const std::string& message) {
    // The English format is localized, then filled with name and message in that order. "Failed to
    // list folder {}:{}" with Photos and Not found gives "Failed to list folder Photos:Not found".
    showAlert(fmt::format(fmt::runtime(localizedString(english)), name, message));
}

void CloudBrowserViewController::showDownloadedAlert() {
    // Names only the last path component of the download folder, e.g. Box.
    showAlert(fmt::format(fmt::runtime(localizedString("Downloaded to folder {}")),
                          getDownloadFolderPath().filename().string()));
}

// The loading message's Cancel, heard apart from the browser's own alerts.
class CloudBrowserViewController::LoadingCancel : public UIAlertViewDelegate {
public:
    // Holds the browser weakly, so this shared delegate does not keep the screen alive.
    explicit LoadingCancel(std::weak_ptr<CloudBrowserViewController> browser) : browser_(std::move(browser)) {}
    void clickedButtonAtIndex(UIAlertView& alert, std::int64_t) override {
        // Every button of the message lands here; loadingCancelled ignores a message that is no
        // longer current.
        if (auto browser = browser_.lock()) browser->loadingCancelled(alert);
    }

private:
    std::weak_ptr<CloudBrowserViewController> browser_;
};

void CloudBrowserViewController::showLoadingMessage(const std::string& title) {
    // Any earlier message is dismissed first, so only one is up at a time.
    dismissLoadingMessage();
    loadingMessage_ = GoogleDriveUtilities::showLoadingMessageWithTitle(title, sharedAs<UIAlertViewDelegate>());
    // A service that never ends its answer cannot hold the screen: the
    // message offers Cancel, which stops the transfers under way.
    if (!loadingCancel_) loadingCancel_ = std::make_shared<LoadingCancel>(sharedAs<CloudBrowserViewController>());
    // The cancel index is the one addButtonWithTitle returned for the added button.
    loadingMessage_->setCancelButtonIndex(loadingMessage_->addButtonWithTitle(localizedString("Cancel")));
    // This replaces the delegate given at creation, so clicks reach LoadingCancel rather than this
    // screen's alert handling. loadingCancel_ is made once and reused.
    loadingMessage_->setDelegate(loadingCancel_);
}

void CloudBrowserViewController::loadingCancelled(UIAlertView& alert) {
    // A click from a message already replaced or dismissed is ignored.
    if (loadingMessage_.get() != &alert) return;
    // Cleared before cancelOperations, so a subclass that dismisses the message there finds none
    // and does not dismiss it twice.
    loadingMessage_.reset();
    cancelOperations();
}

void CloudBrowserViewController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    // Gone back from (no longer in its navigation stack): what the screen
    // still loads is for nobody.
    auto nav = navigationController();
    // Outside a navigation controller nothing is cancelled.
    if (!nav) return;
    const auto& stack = nav->viewControllers();
    // Pushing a deeper level keeps this screen in the stack, so its requests go on; only going
    // back past it cancels them.
    if (std::find(stack.begin(), stack.end(), sharedAs<UIViewController>()) == stack.end()) cancelOperations();
}

void CloudBrowserViewController::dismissLoadingMessage() {
    if (!loadingMessage_) return;
    // The member is emptied before dismissing, so any call back into this screen during dismissal
    // sees no message.
    auto message = std::move(loadingMessage_);
    loadingMessage_.reset();
    // Dropping the delegate first keeps the dismissal's button index 0 from reaching LoadingCancel
    // and cancelling the transfers.
    message->setDelegate({});
    message->dismissWithClickedButtonIndex(0, true);
}

// ---- folders and names ---------------------------------------------------------

CloudBrowserViewController::Path CloudBrowserViewController::getDocumentFolderPath() { return ApplicationHome::documents(); }

CloudBrowserViewController::Path CloudBrowserViewController::getDownloadFolderPath() const {
    Path folder(getDocumentFolderPath().string() + "/" + serviceFolderName_);
    // A missing folder is created; the result is ignored, and the path is returned either way.
    if (!files::isDirectoryFollowingLinks(folder)) (void)files::createDirectory(folder, true);
    return folder;
}

std::string CloudBrowserViewController::getFileSizeInMB(std::optional<double> bytes) { return localdocuments::sizeInMB(bytes); }

std::optional<std::string> CloudBrowserViewController::extensionForMIMEType(std::string_view mimeType) {
    return TypeIdentifiers::preferredExtensionForMIMEType(mimeType);
}

std::string CloudBrowserViewController::downloadFailureMessage(const std::string& remoteName) const {
    return fmt::format("{} {}", localizedString("Failed to download"), remoteName);
}

std::optional<CloudBrowserViewController::Path> CloudBrowserViewController::downloadPathForRemoteName(
    const std::string& remoteName) {
    // DownloadTarget decides the local file name; no name means the remote one is refused.
    auto local = DownloadTarget::localName(remoteName);
    Path folder = getDownloadFolderPath();
    // The download folder must lie inside Documents. Otherwise, as for a refused name, the user
    // sees the failure alert and no path is returned.
    if (!local || !localdocuments::liesInside(folder, getDocumentFolderPath())) {
        showAlert(downloadFailureMessage(remoteName));
        return std::nullopt;
    }
    // If the local name is report.pdf and the service folder is Box, the path is
    // <Documents>/Box/report.pdf.
    return Path(folder.string() + "/" + *local);
}

const DateFormatter& CloudBrowserViewController::dateFormatter() {
    // Built on first use and shared by every screen.
    static const DateFormatter formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);
    return formatter;
}

// ---- menus -------------------------------------------------------------------------

void CloudBrowserViewController::showActions() {
    // Menu closures hold the screen weakly, so a menu that outlives it does nothing.
    std::weak_ptr<CloudBrowserViewController> weak = sharedAs<CloudBrowserViewController>();
    std::vector<ActionMenuItem> items{
        {localizedString("New Folder"), [weak] { if (auto self = weak.lock()) self->createFolder(); }},
        {localizedString("Upload File"), [weak] { if (auto self = weak.lock()) self->uploadFile(); }},
    };
    // Anchored on the add button; the sheet's title, Actions, also identifies it in
    // clickedButtonAtIndex.
    presentActionMenu(*this, sharedAs<UIActionSheetDelegate>(), localizedString("Actions"), items,
                      localizedString("Cancel"), {.barButtonItem = addButton_, .rect = std::nullopt});
}

void CloudBrowserViewController::showFileActions(const NSIndexPath& indexPath) {
    // The item and its row are remembered for runFileAction, which checks that the row still holds
    // the item.
    menuItem_ = itemAtIndexPath(indexPath);
    menuIndexPath_ = indexPath;
    std::weak_ptr<CloudBrowserViewController> weak = sharedAs<CloudBrowserViewController>();
    std::vector<ActionMenuItem> items;
    for (const auto& title : fileActionTitles())
        items.push_back({localizedString(title), [weak, title] { if (auto self = weak.lock()) self->runFileAction(title); }});
    // Anchored on the tapped row's rectangle.
    presentActionMenu(*this, sharedAs<UIActionSheetDelegate>(), localizedString("File Actions"), items,
                      localizedString("Cancel"), {.barButtonItem = nullptr, .rect = itemTableView_->rectForRowAtIndexPath(indexPath)});
}

void CloudBrowserViewController::clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t buttonIndex) {
    std::string title = sheet.buttonTitleAtIndex(buttonIndex);
    // Sheets are told apart by their localized title, and the Cancel title matches no action.
    if (sheet.title() == localizedString("Actions")) {
        if (title == localizedString("New Folder")) createFolder();
        else if (title == localizedString("Upload File")) uploadFile();
        return;
    }
    // Subclass sheets get the click first through otherSheetClicked, and a true result ends
    // handling here.
    if (otherSheetClicked(sheet, title)) return;
    for (const auto& action : fileActionTitles())
        if (title == localizedString(action)) return runFileAction(action);
}

void CloudBrowserViewController::runFileAction(const std::string& action) {
    // The menu state is cleared on first use. If both the menu closure and the sheet callback run
    // for one choice, the second finds no item and does nothing.
    if (!menuItem_ || !menuIndexPath_) return;
    // The row may hold another item by now (a listing came in under the
    // menu): then the menu's item is gone from it and nothing happens.
    auto current = itemAtIndexPath(*menuIndexPath_);
    auto item = std::move(*menuItem_);
    menuItem_.reset();
    menuIndexPath_.reset();
    // Both key and name must match, so a row now holding a renamed item with the same key counts
    // as changed.
    if (!current || current->key != item.key || current->name != item.name) return;
    // Actions are matched by their English titles, Download or Delete; any other title does
    // nothing.
    if (action == "Download") downloadItem(item);
    else if (action == "Delete") deleteItem(item);
}

// ---- the table ---------------------------------------------------------------------

std::optional<CloudItem> CloudBrowserViewController::itemAtIndexPath(const NSIndexPath& indexPath) const {
    // Rebuilds the section's items on each call, so indexes refer to the subclass's current
    // listing; a row out of range gives no item.
    auto items = itemsInSection(indexPath.section);
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(items.size())) return std::nullopt;
    return items[static_cast<std::size_t>(indexPath.row)];
}

std::int64_t CloudBrowserViewController::numberOfRowsInSection(UITableView& table, std::int64_t section) {
    // Sections outside numberOfSectionsInTableView have no rows.
    if (section < 0 || section >= numberOfSectionsInTableView(table)) return 0;
    return static_cast<std::int64_t>(itemsInSection(section).size());
}

std::shared_ptr<UITableViewCell> CloudBrowserViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                  const NSIndexPath& indexPath) {
    static const std::string kCellIdentifier = "itemCell";
    // Cells are reused by identifier, and a new one uses the subtitle style so the detail line has
    // a label.
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, kCellIdentifier);
    cell->setIndentationLevel(1);
    auto item = itemAtIndexPath(indexPath);
    // A row with no item returns the cell without setting icon, text or detail.
    if (!item) return cell;
    cell->setAccessoryType(item->isFolder ? UITableViewCellAccessoryType::DisclosureIndicator
                                          : UITableViewCellAccessoryType::None);
    cell->imageView()->setImage(UIImage::imageNamed(item->isFolder ? "Folder.png" : "File.png"));
    cell->textLabel()->setText(item->name);
    std::string detail;
    // Detail shows only when showsDetailText allows it. An item with a positive size gets "[size]
    // date", and any other gets the date alone, which may be empty.
    if (showsDetailText()) {
        std::string date = item->date ? dateFormatter().string(*item->date) : "";
        if (item->size && *item->size > 0) detail = fmt::format("[{}] {}", getFileSizeInMB(item->size), date);
        else detail = date;
    }
    cell->detailTextLabel()->setText(detail);
    return cell;
}

void CloudBrowserViewController::didSelectRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) {
    auto item = itemAtIndexPath(indexPath);
    if (!item) return;
    // Files open the file actions menu instead of a new level.
    if (!item->isFolder) return showFileActions(indexPath);
    auto level = makeLevel(*item);
    // A folder the subclass cannot resolve opens nothing.
    if (!level) return;
    if (auto nav = navigationController()) nav->pushViewController(level, true);
}

std::optional<UITableViewCellEditingStyle> CloudBrowserViewController::editingStyleForRowAtIndexPath(UITableView&,
                                                                                                   const NSIndexPath&) {
    // Every row offers deletion, files and folders alike.
    return UITableViewCellEditingStyle::Delete;
}

bool CloudBrowserViewController::commitEditingStyle(UITableView&, UITableViewCellEditingStyle style,
                                                    const NSIndexPath& indexPath) {
    // Other styles are accepted without action; the result is true in every case.
    if (style != UITableViewCellEditingStyle::Delete) return true;
    // The row's item is looked up afresh, so a row that no longer exists deletes nothing.
    if (auto item = itemAtIndexPath(indexPath)) deleteItem(*item);
    return true;
}
