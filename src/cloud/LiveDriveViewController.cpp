/*
 * Browses one OneDrive folder per screen on the CloudBrowserViewController frame. The screen makes
 * a LiveConnectClient when it has none; the auth callbacks then call loadDriveFiles, which builds
 * the root LiveDriveObject and loads the current folder's full tree, with this screen as that
 * folder's delegate. Create, upload, download and delete are sent through the client with a
 * userState tag and kept in operations_ with a PendingWork until settled; their results reload the
 * folder or commit the download. Busy states are held in authWork_, loadingWork_ and folderWork_,
 * each ended before it is dropped.
 */
#include "LiveDriveViewController.h"

#include <fmt/format.h>

#include "DownloadTarget.h"
#include "platform/Error.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UITableView.h"

using namespace platform;

namespace {

// The tags travel as each operation's userState; the download tag is this prefix followed by the
// file name, which the success handler takes back off.
constexpr const char* kLogout = "logout";
constexpr const char* kCreateFolder = "create folder";
constexpr const char* kUploadFile = "upload file";
constexpr const char* kDownloadFile = "download-file:";
constexpr const char* kDeleteFile = "delete file";

// The service's message of a failure (the "message" entry of its error
// object), or, for a failure the service did not describe (the network, a
// reply refused, a file that cannot be written), the error's own
// description: never "(null)".
std::string messageOf(const Error& error, std::string_view key) {
    // Example: a "message" entry of "" or a non-text value falls through to the error's
    // description.
    const Value* value = error.userInfo.get(key);
    if (value && value->isString() && !value->asString().empty()) return value->asString();
    return error.localizedDescription();
}

}  // namespace

LiveDriveViewController::LiveDriveViewController() : CloudBrowserViewController("SkyDrive") {
    // A client id still set to the placeholder stops construction with an exception.
    if (ServiceSettings::string("Live", "ClientID") == kClientIdPlaceholder)
        throw Exception("NSInvalidArgumentException", "The CLIENT_ID value must be specified.");
    scopes_ = {"wl.signin", "wl.basic", "wl.skydrive", "wl.skydrive_update", "wl.offline_access"};
}

LiveDriveViewController::~LiveDriveViewController() {
    // A pushed screen gives the role of its folder's delegate back to the
    // folder above it.
    if (currentFolder_ && currentFolder_ != rootFolder_)
        if (auto parent = currentFolder_->parent()) currentFolder_->setDelegate(parent);
}

void LiveDriveViewController::viewDidLoad() {
    CloudBrowserViewController::viewDidLoad();
    // The root screen has no folder yet and gets the fixed title.
    setTitle(currentFolder_ ? currentFolder_->name() : std::string("Sky Drive"));
    // Only a screen without a client makes one.
    if (!liveClient_) {
        // The client's start always ends in authCompleted (at once after a
        // token refresh, or 0.1 s later); until then the screen is busy.
        authWork_.emplace("OneDrive start");
        liveClient_ = std::make_shared<LiveConnectClient>(ServiceSettings::string("Live", "ClientID"), scopes_,
                                                          sharedAs<LiveAuthDelegate>());
    }
    updateUI();
}

// ---- busy states -----------------------------------------------------------------------

void LiveDriveViewController::openLoading(const std::string& title) {
    // emplace replaces any loading work still open.
    showLoadingMessage(title);
    loadingWork_.emplace("OneDrive " + title);
}

void LiveDriveViewController::closeLoading() {
    dismissLoadingMessage();
    // Closing with nothing open only dismisses the message.
    if (loadingWork_) loadingWork_->end();
    loadingWork_.reset();
}

void LiveDriveViewController::track(const std::shared_ptr<LiveOperation>& operation, const std::string& what) {
    // Keyed by the operation's address; the shared_ptr in the entry keeps the operation alive
    // until settle. A null operation is not tracked.
    if (operation) operations_.insert_or_assign(operation.get(), std::make_pair(operation, PendingWork("OneDrive " + what)));
}

void LiveDriveViewController::settle(LiveOperation& operation) {
    // Operations not tracked, or already settled or cancelled, are ignored.
    auto found = operations_.find(&operation);
    if (found == operations_.end()) return;
    // The entry is taken out before end() is called.
    auto entry = std::move(found->second);
    operations_.erase(found);
    entry.second.end();
}

void LiveDriveViewController::folderWorkStarted() { folderWork_.emplace("OneDrive folder"); }

void LiveDriveViewController::folderWorkEnded() {
    if (folderWork_) folderWork_->end();
    folderWork_.reset();
}

// ---- sign-in ------------------------------------------------------------------------------

void LiveDriveViewController::authButtonClicked() {
    // Before viewDidLoad there is no client and the button does nothing.
    if (!liveClient_) return;
    // Signing in ends in authCompleted or authFailed, which also load the folder or report.
    if (!hasSession())
        liveClient_->login(sharedAs<UIViewController>(), scopes_, sharedAs<LiveAuthDelegate>());
    else {
        // Heard 0.1 s later, as authCompleted.
        authWork_.emplace("OneDrive sign-out");
        liveClient_->logout(sharedAs<LiveAuthDelegate>(), Value(kLogout));
    }
}

void LiveDriveViewController::updateUI() {
    bool signedIn = hasSession();
    // Buttons that are not there are skipped; refresh, add and edit are enabled only while signed
    // in.
    setAuthorized(signedIn);
    if (authButton()) authButton()->setTitle(signedIn ? "Sign out" : "Sign in");
    for (const auto& button : {refreshButton(), addButton(), editButton()})
        if (button) button->setEnabled(signedIn);
}

void LiveDriveViewController::authCompleted(LiveConnectSessionStatus, const std::shared_ptr<LiveConnectSession>&,
                                            const Value&) {
    // The session status is not looked at here: loadDriveFiles checks the session itself and only
    // updates the buttons when there is none.
    loadDriveFiles();
    if (authWork_) authWork_->end();
    authWork_.reset();
}

void LiveDriveViewController::authFailed(const Error& error, const Value&) {
    log("Failed to log in: {}", error.description());
    // The login error's text is taken from its "error_description" entry.
    showAlert(fmt::format("Failed to log in: {}", messageOf(error, "error_description")));
    if (authWork_) authWork_->end();
    authWork_.reset();
}

// ---- the folder --------------------------------------------------------------------------------

void LiveDriveViewController::loadDriveFiles() {
    if (!hasSession()) {
        updateUI();
        return;
    }
    // The root is made once per screen; a pushed screen already has its current folder and keeps
    // it, the root screen takes the root.
    if (!rootFolder_) {
        rootFolder_ = std::make_shared<LiveDriveObject>();
        rootFolder_->setObjectId("me/skydrive");
        rootFolder_->setName("SkyDrive");
        rootFolder_->setType("folder");
        rootFolder_->setLiveClient(liveClient_);
        rootFolder_->setDelegate(sharedAs<LiveDriveContentLoaderDelegate>());
        if (!currentFolder_) currentFolder_ = rootFolder_;
    }
    // A tree already complete needs no request. Example: after the root's walk, a pushed subfolder
    // is already complete, so opening it shows its rows without loading.
    if (!currentFolder_->hasFullFolderTree()) {
        openLoading("Loading");
        folderWorkStarted();
        currentFolder_->loadFolderContent();
    }
    // Once listed, the buttons are brought up to date; the rows come with fullFolderTreeLoaded.
    if (currentFolder_->folders()) updateUI();
}

void LiveDriveViewController::refreshButtonClicked() {
    // Refresh reloads only the current folder; its reply arrives as folderContentReloaded.
    if (!currentFolder_) return;
    openLoading("Loading");
    folderWorkStarted();
    currentFolder_->reloadFolderContent();
}

void LiveDriveViewController::folderContentLoaded(LiveDriveObject&) { updateUI(); }

void LiveDriveViewController::fullFolderTreeLoaded(LiveDriveObject&) {
    // Nothing is closed unless the current folder's whole tree is in.
    if (!currentFolder_ || !currentFolder_->hasFullFolderTree()) return;
    closeLoading();
    if (itemTableView()) itemTableView()->reloadData();
    folderWorkEnded();
}

void LiveDriveViewController::folderContentReloaded(LiveDriveObject&) {
    // Also ends the loading of create, delete and upload, whose success reloads the folder.
    closeLoading();
    if (itemTableView()) itemTableView()->reloadData();
    folderWorkEnded();
}

// Also used for a failed reload; the sender may be a deeper folder, since failures pass up
// unchanged.
void LiveDriveViewController::folderContentLoadingFailed(const Error& error, LiveDriveObject& sender) {
    closeLoading();
    showAlert(fmt::format("Loading folder '{}' failed: {}", sender.name(), messageOf(error, "message")));
    folderWorkEnded();
}

void LiveDriveViewController::folderContentReloadingFailed(const Error& error, LiveDriveObject& sender) {
    folderContentLoadingFailed(error, sender);
}

void LiveDriveViewController::fileContentLoaded(LiveDriveObject&) { closeLoading(); }

void LiveDriveViewController::fileContentLoadingFailed(const Error& error, LiveDriveObject& sender) {
    closeLoading();
    showAlert(fmt::format("Loading file '{}' failed: {}", sender.name(), messageOf(error, "message")));
}

// ---- the table -------------------------------------------------------------------------------------

std::vector<CloudItem> LiveDriveViewController::itemsInSection(std::int64_t section) const {
    std::vector<CloudItem> rows;
    // Section 0 is the folders, 1 the files; other sections and unlisted folders give no rows.
    if (!currentFolder_ || (section != 0 && section != 1)) return rows;
    const auto& items = section == 0 ? currentFolder_->folders() : currentFolder_->files();
    if (!items) return rows;
    for (const auto& item : *items) {
        CloudItem row;
        row.name = item->name();
        row.isFolder = section == 0;
        // The key is the objectId that itemWithKey matches.
        row.key = item->objectId();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::shared_ptr<LiveDriveObject> LiveDriveViewController::itemWithKey(std::int64_t section, const std::string& key) const {
    if (!currentFolder_) return nullptr;
    // Any section other than 0 searches the files.
    const auto& items = section == 0 ? currentFolder_->folders() : currentFolder_->files();
    if (!items) return nullptr;
    for (const auto& item : *items)
        if (item->objectId() == key) return item;
    return nullptr;
}

std::shared_ptr<CloudBrowserViewController> LiveDriveViewController::makeLevel(const CloudItem& folder) {
    // Only a listed subfolder of the current folder can be opened; otherwise no screen is made.
    auto item = itemWithKey(0, folder.key);
    if (!item) return nullptr;
    auto level = std::make_shared<LiveDriveViewController>();
    level->setCurrentFolder(item);
    // The folder now reports to the new screen instead of the one above it, until that screen's
    // destructor gives the role back.
    item->setDelegate(std::static_pointer_cast<LiveDriveContentLoaderDelegate>(level));
    return level;
}

bool LiveDriveViewController::commitEditingStyle(UITableView& table, UITableViewCellEditingStyle style,
                                                 const NSIndexPath& indexPath) {
    // The flag is set only while the frame commits the edit, so deleteItem knows the delete came
    // from a swipe.
    deletingFromSwipe_ = true;
    bool answer = CloudBrowserViewController::commitEditingStyle(table, style, indexPath);
    deletingFromSwipe_ = false;
    return answer;
}

// ---- operations -------------------------------------------------------------------------------------

void LiveDriveViewController::createFolderNamed(const std::string& name) {
    if (!currentFolder_ || !liveClient_) return;
    // The folder is made by a POST to the current folder with its name and type.
    Dictionary body{{"name", Value(name)}, {"type", Value("folder")}};
    track(liveClient_->postWithPath(currentFolder_->objectId(), body, sharedAs<LiveOperationDelegate>(),
                                    Value(kCreateFolder)),
          kCreateFolder);
    openLoading("Loading");
}

void LiveDriveViewController::uploadFileAtPath(const Path& path) {
    if (!currentFolder_ || !liveClient_) return;
    // The upload keeps the local file name; an existing name on the server is handled by renaming.
    track(liveClient_->uploadToPath(currentFolder_->objectId(), path.filename().string(), InputStream::withFileAtPath(path),
                                    LiveUploadOverwriteOption::Rename, sharedAs<LiveOperationDelegate>(),
                                    Value(kUploadFile)),
          kUploadFile);
    openLoading("Uploading File");
}

void LiveDriveViewController::downloadItem(const CloudItem& item) {
    // Only the files section can be downloaded.
    if (auto found = itemWithKey(1, item.key)) downloadFile(found);
}

void LiveDriveViewController::downloadFile(const std::shared_ptr<LiveDriveObject>& item) {
    if (!item || !liveClient_) return;
    // The tag carries the file name back to writeDownload and names the operation in a failure
    // alert.
    const std::string tag = kDownloadFile + item->name();
    auto target = downloadPathForRemoteName(item->name());
    if (!target) return;  // the frame said why
    // The body goes into a private file beside the target as it arrives
    // (memory stays the same whatever the file's length) and replaces the
    // target only once it is whole.
    auto temporary = DownloadTarget::create(*target);
    if (!temporary) {
        log("Writing {} failed: {}", target->string(), temporary.error().description());
        showAlert(fmt::format("{} failed: {}", tag, temporary.error().localizedDescription()));
        return;
    }
    openLoading("Downloading file");
    auto operation = liveClient_->downloadFromPath(
        item->objectId(), OutputStream::toFileAtPath((*temporary)->temporaryPath(), false),
        sharedAs<LiveOperationDelegate>(), Value(tag));
    // The temporary target is held until the download succeeds, fails or is cancelled.
    downloads_.insert_or_assign(operation.get(), *temporary);
    track(operation, tag);
}

void LiveDriveViewController::deleteItem(const CloudItem& item) {
    auto found = itemWithKey(item.isFolder ? 0 : 1, item.key);
    // Only a swipe delete shows "Refreshing"; otherwise no loading message is shown.
    if (found) deleteFile(found, deletingFromSwipe_);
}

void LiveDriveViewController::deleteFile(const std::shared_ptr<LiveDriveObject>& item, bool fromSwipe) {
    if (!item || !liveClient_) return;
    if (fromSwipe) openLoading("Refreshing");
    track(liveClient_->deleteWithPath(item->objectId(), sharedAs<LiveOperationDelegate>(), Value(kDeleteFile)),
          kDeleteFile);
}

std::string LiveDriveViewController::downloadFailureMessage(const std::string& remoteName) const {
    return fmt::format("{}{} failed: the name cannot be a file in the SkyDrive folder", kDownloadFile, remoteName);
}

void LiveDriveViewController::writeDownload(LiveOperation& operation, const std::string& tag, const std::string& name) {
    // Downloads already dropped by a failure or a cancel are ignored.
    auto found = downloads_.find(&operation);
    if (found == downloads_.end()) return;
    auto target = std::move(found->second);
    downloads_.erase(found);
    // commit puts the finished temporary file in place of the target.
    auto committed = target->commit();
    if (committed) {
        showAlert(fmt::format("File {} saved into SkyDrive folder!", name));
        return;
    }
    log("Writing {} failed: {}", target->finalPath().string(), committed.error().description());
    showAlert(fmt::format("{} failed: {}", tag, committed.error().localizedDescription()));
}

void LiveDriveViewController::liveOperationSucceeded(LiveOperation& operation) {
    // Handlers may release the last owner of this screen, so it is kept alive until the end.
    auto keep = sharedAs<LiveDriveViewController>();
    const std::string tag = operation.userState().toString();
    // Create and delete reload the folder; folderContentReloaded closes the loading message. With
    // no current folder it is closed here.
    if (tag == kCreateFolder || tag == kDeleteFile) {
        if (currentFolder_) {
            folderWorkStarted();
            currentFolder_->reloadFolderContent();
        } else {
            closeLoading();
        }
    } else if (tag.starts_with(kDownloadFile)) {
        log("Operation Results: {}", operation.result() ? operation.result()->toString() : std::string("(null)"));
        closeLoading();
        // Example: "download-file:notes.txt" gives the name "notes.txt".
        writeDownload(operation, tag, tag.substr(std::string_view(kDownloadFile).size()));
    } else if (tag == kUploadFile) {
        // The upload's loading message is closed at once; the reload's reply closes it again.
        if (currentFolder_) {
            folderWorkStarted();
            currentFolder_->reloadFolderContent();
        }
        closeLoading();
    }
    // Settled after the handling so its PendingWork ends last.
    settle(operation);
}

void LiveDriveViewController::cancelOperations() {
    auto keep = sharedAs<LiveDriveViewController>();
    // operations_ is emptied first so settle finds nothing during the cancels, and cancelling_
    // makes liveOperationFailed return early.
    auto running = std::move(operations_);
    operations_.clear();
    cancelling_ = true;
    for (auto& [key, entry] : running) entry.first->cancel();
    cancelling_ = false;
    // Dropping the targets drops their temporary files.
    downloads_.clear();  // their temporary files go with them
    if (currentFolder_) currentFolder_->cancelLoading();
    closeLoading();
    folderWorkEnded();
    // Each cancelled operation's pending work is ended only after every cancel.
    for (auto& [key, entry] : running) entry.second.end();
}

void LiveDriveViewController::liveOperationFailed(const Error& error, LiveOperation& operation) {
    auto keep = sharedAs<LiveDriveViewController>();
    // Nothing is settled here: cancelOperations has already taken the entries out and ends them
    // itself.
    if (cancelling_) return;  // stopped on purpose: nothing to say
    // For operations other than downloads this erase finds nothing.
    downloads_.erase(&operation);  // its temporary file goes with it
    closeLoading();
    // Example: a failed delete shows "delete file failed: " with the service's message.
    showAlert(fmt::format("{} failed: {}", operation.userState().toString(), messageOf(error, "message")));
    settle(operation);
}
