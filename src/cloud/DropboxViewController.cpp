/*
 * Implements the Dropbox browser screen, where each screen owns one folder object (currentFolder_)
 * and turns the user's actions into calls on that object's client. Results come back through the
 * delegate methods, which close the loading message, list the folder again, reload the table or
 * show an alert. A screen that has no folder yet when its view loads sets up the shared session
 * and joins the sign-in receivers; a pushed level gets its folder from makeLevel beforehand. The
 * link state is read from the shared DBSession each time it is needed. The table has folders in
 * section 0 and files in section 1, and each item's key is the object's path.
 */
#include "DropboxViewController.h"

#include <fmt/format.h>

#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"

using namespace platform;

namespace {

// Reports unlinked while no shared session is installed yet, so it can be called before the first
// screen has set one up.
bool isLinked() {
    auto session = DBSession::sharedSession();
    return session && session->isLinked();
}

}  // namespace

DropboxViewController::DropboxViewController() : CloudBrowserViewController("Dropbox") {}

void DropboxViewController::viewDidLoad() {
    CloudBrowserViewController::viewDidLoad();
    // Only a first screen reaches this with no folder, because makeLevel sets the folder before a
    // level is shown; pushed levels neither set up the session nor join the sign-in receivers.
    if (!currentFolder_) {
        auto root = ServiceSettings::value("Dropbox", "Root");
        // A missing or non-string Root setting is passed on as an empty string.
        currentFolder_ = DropboxObject::initWithRoot(root && root->isString() ? root->asString() : std::string());
        currentFolder_->setDelegate(sharedAs<DropboxViewController>());
        addFirstScreen(sharedAs<DropboxSignInReceiver>());
    }
    // An object with an empty filename is titled "Dropbox".
    setTitle(currentFolder_->filename().empty() ? std::string("Dropbox") : currentFolder_->filename());
}

void DropboxViewController::viewDidAppear(bool animated) {
    CloudBrowserViewController::viewDidAppear(animated);
    // The accepted return once more: the session has spent its nonce, so
    // this changes nothing.
    if (auto session = DBSession::sharedSession(); session && authURL_) (void)session->handleOpenURL(*authURL_);
    updateButtons();
    updateUI();
    // The check on isListing keeps a second listing from starting next to the one configAuthURL
    // may already have started.
    if (isLinked() && currentFolder_ && !currentFolder_->isListing()) loadDriveFiles();
}

// ---- linking -------------------------------------------------------------------

bool DropboxViewController::configAuthURL(const URL& url) {
    auto session = DBSession::sharedSession();
    // A rejected URL returns false and leaves authURL_ and the buttons as they were.
    if (!session || !session->handleOpenURL(url)) return false;
    authURL_ = url;
    updateButtons();
    // Lists only a folder that is neither loaded nor being listed, so a repeated return starts no
    // second listing.
    if (session->isLinked() && currentFolder_ && !currentFolder_->loaded() && !currentFolder_->isListing())
        currentFolder_->load();
    return true;
}

void DropboxViewController::linkButtonClicked() {
    auto session = DBSession::sharedSession();
    if (!session) return;
    // The same button both links and unlinks: when unlinked it opens the library's login screen
    // and returns, and the result arrives later through configAuthURL.
    if (!session->isLinked()) {
        session->linkFromController(sharedAs<UIViewController>());
        return;
    }
    session->unlinkAll();
    UIAlertView::create("Account Unlinked!", "Your dropbox account has been unlinked", {}, "OK")->show();
    updateButtons();
}

void DropboxViewController::updateButtons() {
    // Both the button lookup and the session can be absent; with no session the title reads "Link
    // Dropbox".
    if (authButton()) authButton()->setTitle(localizedString(isLinked() ? "Unlink Dropbox" : "Link Dropbox"));
}

void DropboxViewController::updateUI() {
    const bool linked = isLinked();
    // While unlinked, the add, refresh and edit buttons are disabled; any of them may be missing.
    for (const auto& button : {addButton(), refreshButton(), editButton()})
        if (button) button->setEnabled(linked);
}

// ---- operations ----------------------------------------------------------------

void DropboxViewController::loadDriveFiles() {
    if (currentFolder_) currentFolder_->loadFolderContent();
}

// For example, "/" and "New" give "/New", "/A" and "B" give "/A/B", and an empty parent with "B"
// gives "/B".
std::string DropboxViewController::childPath(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

void DropboxViewController::createFolderNamed(const std::string& name) {
    // Dereferences currentFolder_ without a check, so the screen's folder must already be set.
    currentFolder_->createFolderAtPath(childPath(currentFolder_->path(), name));
    showLoadingMessage(localizedString("Loading"));
}

void DropboxViewController::uploadFileAtPath(const Path& path) {
    // The file keeps its display name and goes into the folder this screen lists.
    currentFolder_->uploadFile(files::displayName(path), currentFolder_->path(), path.string());
    showLoadingMessage(localizedString("Uploading File"));
}

void DropboxViewController::downloadFile(const std::shared_ptr<DropboxObject>& file) {
    auto target = downloadPathForRemoteName(file->filename());
    // With no download target there is no message and no request.
    if (!target) return;
    showLoadingMessage(localizedString("Downloading file"));
    currentFolder_->loadFile(file->path(), target->string());
}

void DropboxViewController::deleteFile(const std::shared_ptr<DropboxObject>& object) {
    // Shows no loading message, and neither fileDeleted nor fileDeletingFailed dismisses one.
    currentFolder_->deletePath(object->path());
}

void DropboxViewController::cancelOperations() {
    dismissLoadingMessage();
    // Every operation of this screen runs on its folder's client.
    if (currentFolder_) currentFolder_->cancelRequests();
}

void DropboxViewController::filePickerViewControllerFileSelected(FilePickerViewController& picker) {
    auto path = picker.selectedFilePath();
    // Pops back to this screen before uploading, so that the loading message and the results
    // appear here.
    if (auto nav = navigationController()) nav->popToViewController(sharedAs<UIViewController>(), true);
    if (path) uploadFileAtPath(*path);
}

// ---- results -------------------------------------------------------------------

std::string DropboxViewController::messageOf(const Error& error) {
    // A string under "error" in the user info comes before the error's own description, so a
    // service text such as "Path not found" is shown as it is.
    if (const Value* text = error.userInfo.get("error"); text && text->isString()) return text->asString();
    return error.localizedDescription();
}

void DropboxViewController::folderContentLoaded(const std::shared_ptr<DropboxObject>&) {
    dismissLoadingMessage();
    if (itemTableView()) itemTableView()->reloadData();
}

void DropboxViewController::folderContentLoadingFailed(const Error& error, const std::shared_ptr<DropboxObject>& sender) {
    dismissLoadingMessage();
    // With a folder "Docs" and the message "not found", this reads "Failed to list folder Docs:not
    // found"; a null sender leaves the name empty.
    showFailureAlert("Failed to list folder {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void DropboxViewController::fileContentLoaded(const std::shared_ptr<DropboxObject>&) {
    dismissLoadingMessage();
    showDownloadedAlert();
}

void DropboxViewController::fileContentLoadingFailed(const Error& error, const std::shared_ptr<DropboxObject>& sender) {
    dismissLoadingMessage();
    showFailureAlert("Failed to download file {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void DropboxViewController::fileUploaded(const std::shared_ptr<DropboxObject>&) {
    dismissLoadingMessage();
    // Lists the folder again to show the new file; the reload right after still shows the old
    // lists until folderContentLoaded reloads the table.
    loadDriveFiles();
    if (itemTableView()) itemTableView()->reloadData();
}

void DropboxViewController::fileUploadingFailed(const Error& error, const std::shared_ptr<DropboxObject>& sender) {
    dismissLoadingMessage();
    showFailureAlert("Failed to upload file {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void DropboxViewController::folderCreated(const std::shared_ptr<DropboxObject>&) {
    // The "Loading" message closes when this listing ends.
    loadDriveFiles();
    if (itemTableView()) itemTableView()->reloadData();
}

void DropboxViewController::folderCreatingFailed(const Error& error, const std::shared_ptr<DropboxObject>& sender) {
    dismissLoadingMessage();
    showFailureAlert("Failed to create folder in folder {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void DropboxViewController::fileDeleted(const std::string&, const std::shared_ptr<DropboxObject>&) {
    loadDriveFiles();
    if (itemTableView()) itemTableView()->reloadData();
}

void DropboxViewController::fileDeletingFailed(const Error& error, const std::shared_ptr<DropboxObject>& sender) {
    showFailureAlert("Failed to delete from folder {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void DropboxViewController::authorizationFailed(DBSession&, const std::string& userId) {
    // Kept for the answer, since linkUserId needs the user whose authorization failed.
    relinkUserId_ = userId;
    relinkQuestion_ = UIAlertView::create("Dropbox Session Ended", "Do you want to relink?",
                                          sharedAs<UIAlertViewDelegate>(), "Cancel", {"Relink"});
    relinkQuestion_->show();
}

void DropboxViewController::clickedButtonAtIndex(UIAlertView& alertView, std::int64_t buttonIndex) {
    // Answers to any other alert are ignored, so only the relink question can start a relink.
    if (!relinkQuestion_ || &alertView != relinkQuestion_.get()) return;
    // The question and the user id are cleared before the answer is acted on, so a later call
    // finds no question and returns at the check above.
    auto userId = std::move(relinkUserId_);
    relinkUserId_.reset();
    relinkQuestion_.reset();
    if (buttonIndex == alertView.cancelButtonIndex()) return;
    if (auto session = DBSession::sharedSession()) session->linkUserId(userId, sharedAs<UIViewController>());
}

// ---- the table -------------------------------------------------------------------

std::vector<CloudItem> DropboxViewController::itemsInSection(std::int64_t section) const {
    std::vector<CloudItem> items;
    // Any section other than 0 or 1, or a screen without a folder, gives no items.
    if (!currentFolder_ || (section != 0 && section != 1)) return items;
    for (const auto& object : section == 0 ? currentFolder_->folders() : currentFolder_->files())
        items.push_back({object->filename(), section == 0, static_cast<double>(object->totalBytes()),
                         object->lastModifiedDate(), object->path()});
    return items;
}

std::shared_ptr<DropboxObject> DropboxViewController::childObject(const CloudItem& item) const {
    if (!currentFolder_) return nullptr;
    // Finds the object by its path in the list the item's kind selects, and returns null if the
    // listing no longer holds it.
    for (const auto& object : item.isFolder ? currentFolder_->folders() : currentFolder_->files())
        if (object->path() == item.key) return object;
    return nullptr;
}

std::shared_ptr<CloudBrowserViewController> DropboxViewController::makeLevel(const CloudItem& folder) {
    auto object = childObject(folder);
    if (!object) return nullptr;
    // The new level shares the child object and becomes its delegate, so from then on that
    // object's results go to the new screen and not to this one.
    auto level = std::make_shared<DropboxViewController>();
    level->setCurrentFolder(object);
    object->setDelegate(level);
    return level;
}

void DropboxViewController::downloadItem(const CloudItem& item) {
    if (auto file = childObject(item)) downloadFile(file);
}

void DropboxViewController::deleteItem(const CloudItem& item) {
    if (auto object = childObject(item)) deleteFile(object);
}
