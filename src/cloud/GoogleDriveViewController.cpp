/*
 * Browses, signs in to, and changes a Google Drive account on top of the shared cloud browser. One
 * process-wide Drive service carries the sign-in, and every screen level uses it. A listing is a
 * children query followed by one file query per child, and rows fill in as those replies arrive.
 * listingGeneration_ tags each listing: sign-out, a newer listing or cancelOperations raise it,
 * and a reply whose tag no longer matches is dropped. Each request is tracked by a ticket or
 * fetcher member for cancelling and by a PendingWork value whose end() the reply reaches.
 */
#include "GoogleDriveViewController.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "ActionMenu.h"
#include "GTLDriveFileCustom.h"
#include "GoogleDriveUtilities.h"
#include "PendingWork.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveConstants.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLQueryDrive.h"
#include "google/GTLServiceDrive.h"
#include "google/GTLServiceTicket.h"
#include "google/GTLUploadParameters.h"
#include "google/GTLUtilities.h"
#include "google/GTMHTTPFetcher.h"
#include "google/GTMOAuth2ViewControllerTouch.h"
#include "platform/Bundle.h"
#include "platform/FileHandle.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UITableView.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<GTLServiceDrive>& sharedService() {
    // One service per process, shared by every GoogleDriveViewController level, so signing in on
    // one level authorizes all of them until resetDriveService.
    static std::shared_ptr<GTLServiceDrive> service;
    return service;
}

std::string clientID() { return ServiceSettings::string("Google", "ClientID"); }
std::string clientSecret() { return ServiceSettings::string("Google", "ClientSecret"); }

std::string textOf(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

GoogleDriveViewController::GoogleDriveViewController() : CloudBrowserViewController("GoogleDrive") {}

// ---- the service ------------------------------------------------------------

std::shared_ptr<GTLServiceDrive> GoogleDriveViewController::driveService() {
    // Created lazily on first use; later pages of a result are fetched automatically and failed
    // requests are retried.
    auto& service = sharedService();
    if (!service) {
        service = GTLServiceDrive::create();
        service->setShouldFetchNextPages(true);
        service->setRetryEnabled(true);
    }
    return service;
}

void GoogleDriveViewController::resetDriveService() { sharedService().reset(); }

bool GoogleDriveViewController::isDriveDownloadURL(const std::string& text) { return GTLServiceDrive::isDownloadURL(text); }

// ---- the screen's life -------------------------------------------------------------

void GoogleDriveViewController::viewDidLoad() {
    CloudBrowserViewController::viewDidLoad();
    setTitle("Google Drive");
    auto auth = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kKeychainItemName, clientID(),
                                                                               clientSecret());
    // A saved keychain sign-in that can still authorize signs this level in at once and starts its
    // listing without a prompt.
    if (auth && auth->canAuthorize()) isAuthorizedWithAuthentication(auth);
    // Deeper levels get their folder through setCurrentFolder before loading, and here the
    // folder's title replaces "Google Drive".
    if (currentFolder_) setTitle(textOf(currentFolder_->title()));
}

void GoogleDriveViewController::viewDidAppear(bool animated) {
    CloudBrowserViewController::viewDidAppear(animated);
    if (authButton()) authButton()->setTitle(authButtonTitle());
    toggleActionButtons(isAuthorized());
    // Files with no modification date get nullopt, which compares below every date, so they sort
    // to the end.
    auto dateOf = [](const File& file) -> std::optional<Date> {
        auto modified = file ? file->modifiedDate() : nullptr;
        return modified ? modified->date() : std::nullopt;
    };
    // Newest first; stable_sort keeps the arrival order among files with the same date or with no
    // date.
    std::stable_sort(driveFiles_.begin(), driveFiles_.end(),
                     [&](const File& a, const File& b) { return dateOf(a) > dateOf(b); });
    if (itemTableView()) itemTableView()->reloadData();
}

// ---- sign-in ---------------------------------------------------------------------------

bool GoogleDriveViewController::isReadOnly() const {
    // No recorded scope counts as read-only, as does any scope string that contains the read-only
    // scope.
    return !authScope_ || authScope_->find(GTLAuthScopeDriveReadonly()) != std::string::npos;
}

void GoogleDriveViewController::isAuthorizedWithAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth) {
    driveService()->setAuthorizer(auth);
    authScope_ = auth->scope();
    setAuthorized(true);
    if (authButton()) authButton()->setTitle("Sign out");
    toggleActionButtons(true);
    loadDriveFiles();
}

void GoogleDriveViewController::toggleActionButtons(bool enabled) {
    // Enables or disables all three buttons first; read-only then turns add and edit off again, so
    // under a read-only scope only refresh follows the enabled flag.
    for (const auto& button : {addButton(), refreshButton(), editButton()})
        if (button) button->setEnabled(enabled);
    log("authScope={}", authScope_.value_or("(null)"));
    if (isReadOnly()) {
        if (addButton()) addButton()->setEnabled(false);
        if (editButton()) editButton()->setEnabled(false);
    }
}

void GoogleDriveViewController::authButtonClicked() {
    if (isAuthorized()) return signOut();
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    std::vector<ActionMenuItem> items{
        {localizedString("Readonly Access"),
         [weak] { if (auto self = weak.lock()) self->signInWithScope(GTLAuthScopeDriveReadonly()); }},
        {localizedString("Per-file Access"),
         [weak] { if (auto self = weak.lock()) self->signInWithScope(GTLAuthScopeDriveFile()); }},
    };
    presentActionMenu(*this, sharedAs<UIActionSheetDelegate>(), localizedString("Choose Auth Scope"), items,
                      localizedString("Cancel"), {.barButtonItem = authButton(), .rect = std::nullopt});
}

bool GoogleDriveViewController::otherSheetClicked(UIActionSheet& sheet, const std::string& buttonTitle) {
    // Sheets are told apart by title; a sheet with another title returns false and is left to
    // other handlers.
    if (sheet.title() != localizedString("Choose Auth Scope")) return false;
    if (buttonTitle == localizedString("Readonly Access")) signInWithScope(GTLAuthScopeDriveReadonly());
    else if (buttonTitle == localizedString("Per-file Access")) signInWithScope(GTLAuthScopeDriveFile());
    // True is returned for every button of this sheet, including titles that match neither scope
    // and start no sign-in.
    return true;
}

void GoogleDriveViewController::signInWithScope(const std::string& scope) {
    // The sign-in screen holds only a weak pointer to this level, so closing the level before
    // sign-in ends drops the result.
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    auto screen = GTMOAuth2ViewControllerTouch::controllerWithScope(
        scope, clientID(), clientSecret(), kKeychainItemName, sharedAs<UIViewController>(),
        [weak](GTMOAuth2ViewControllerTouch& screen, const std::shared_ptr<GTMOAuth2Authentication>& auth,
               const std::optional<Error>& error) {
            if (auto self = weak.lock()) self->viewControllerFinishedWithAuth(screen, auth, error);
        });
    presentViewController(screen, true);
}

void GoogleDriveViewController::viewControllerFinishedWithAuth(GTMOAuth2ViewControllerTouch&,
                                                               const std::shared_ptr<GTMOAuth2Authentication>& auth,
                                                               const std::optional<Error>& error) {
    dismissViewControllerAnimated(true);
    // A failed or cancelled sign-in shows nothing.
    if (!error && auth) isAuthorizedWithAuthentication(auth);
}

void GoogleDriveViewController::signOut() {
    // The keychain entry goes first, so the next launch will not sign in silently with the old
    // account.
    GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(kKeychainItemName);
    driveService()->setAuthorizer(nullptr);
    if (authButton()) authButton()->setTitle("Sign in");
    setAuthorized(false);
    authScope_.reset();
    toggleActionButtons(false);
    ++listingGeneration_;  // replies still on their way are not this account's rows any more
    driveFiles_.clear();
    if (itemTableView()) itemTableView()->reloadData();
}

// ---- the listing --------------------------------------------------------------------------

void GoogleDriveViewController::loadDriveFiles() {
    // Without a current folder the listing is of "root"; only that root listing is capped at 150
    // results.
    auto query = GTLQueryDrive::queryForChildrenListWithFolderId(currentFolder_ ? textOf(currentFolder_->identifier())
                                                                               : std::string("root"));
    if (currentFolder_) log("Current Folder: {}", textOf(currentFolder_->title()));
    else query->setMaxResults(150);
    showLoadingMessage("Loading files");
    // A new listing replaces the one under way.
    for (const auto& running : listingTickets_) running->cancelTicket();
    listingTickets_.clear();
    const std::uint64_t generation = ++listingGeneration_;
    // Every reply holds only a weak pointer to the screen, so a closed screen is never kept alive
    // by its own listing.
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    PendingWork work("Google Drive listing");
    auto ticket = driveService()->executeQuery(query, [weak, generation, work](const auto&, const GTLValue& object,
                                                                             const std::optional<Error>& error) {
        auto self = weak.lock();
        // A stale or orphaned reply still reaches work.end() below, but touches neither the alert
        // nor the rows.
        if (self && generation == self->listingGeneration_) {
            self->dismissLoadingMessage();
            if (error) {
                log("An error occurred: {}", error->description());
                GoogleDriveUtilities::showErrorMessageWithTitle("Unable to load files", error->description());
            } else {
                // The old rows are cleared only once the new list has arrived, so the previous
                // rows stay visible until then.
                self->driveFiles_.clear();
                auto list = object.as<GTLDriveChildList>();
                std::vector<std::shared_ptr<GTLDriveChildReference>> children;
                if (list) {
                    auto items = list->items();
                    if (items) children = *items;
                }
                log("child ref count={}", children.size());
                for (const auto& child : children) {
                    if (!child || !child->identifier()) continue;
                    // A child reference carries only an identifier, so each child needs its own
                    // file request to get its title, type, size and date.
                    auto get = GTLQueryDrive::queryForFilesGetWithFileId(*child->identifier());
                    get->setMaxResults(1);
                    PendingWork fileWork("Google Drive file");
                    auto fileTicket = GoogleDriveViewController::driveService()->executeQuery(
                        get, [weak, generation, fileWork](const auto&, const GTLValue& fileObject,
                                                          const std::optional<Error>& fileError) {
                            auto screen = weak.lock();
                            // A failed request is skipped; a reply of an older listing is dropped.
                            if (screen && generation == screen->listingGeneration_ && !fileError) {
                                if (auto file = fileObject.as<GTLDriveFile>()) {
                                    // Rows are appended in reply order, not in the listing's
                                    // order; the date sort happens only in viewDidAppear.
                                    screen->driveFiles_.push_back(file);
                                    if (screen->itemTableView()) screen->itemTableView()->reloadData();
                                }
                            }
                            fileWork.end();
                        });
                    // Child tickets join listingTickets_, so the next listing or cancelOperations
                    // cancels them as well.
                    if (fileTicket) self->listingTickets_.push_back(fileTicket);
                }
                if (self->itemTableView()) self->itemTableView()->reloadData();
            }
        }
        work.end();
    });
    // When no ticket comes back, the loading alert is closed and the work ended here, since no
    // reply will arrive to do it.
    if (!ticket) {
        dismissLoadingMessage();
        work.end();
        return;
    }
    listingTickets_.push_back(ticket);
}

void GoogleDriveViewController::cancelOperations() {
    // Raising the generation first makes any listing reply that still arrives after the cancels a
    // no-op.
    ++listingGeneration_;  // whatever still arrives is dropped
    for (const auto& running : listingTickets_) running->cancelTicket();
    listingTickets_.clear();
    // The edit and upload tickets are cancelled if present and cleared in both cases.
    for (auto* ticket : {&editFileListTicket_, &uploadFileTicket_}) {
        if (*ticket) (*ticket)->cancelTicket();
        ticket->reset();
    }
    if (downloadFetcher_) downloadFetcher_->stopFetching();
    downloadFetcher_.reset();
    dismissLoadingMessage();
}

// ---- the table --------------------------------------------------------------------------------

std::vector<CloudItem> GoogleDriveViewController::itemsInSection(std::int64_t section) const {
    std::vector<CloudItem> items;
    // The browser has one section; any other section is empty.
    if (section != 0) return items;
    for (const auto& file : driveFiles_) {
        CloudItem item;
        // Missing title or identifier become empty strings, and the identifier becomes the key
        // that fileWithKey later matches.
        item.name = textOf(file->title());
        item.isFolder = isFolder(*file);
        if (auto size = file->fileSize()) item.size = size->toReal();
        if (auto modified = file->modifiedDate()) item.date = modified->date();
        item.key = textOf(file->identifier());
        items.push_back(std::move(item));
    }
    return items;
}

GoogleDriveViewController::File GoogleDriveViewController::fileWithKey(const std::string& key) const {
    // Linear search over the current rows; the first file with a matching identifier wins, and
    // nullptr means the key is no longer listed.
    for (const auto& file : driveFiles_)
        if (textOf(file->identifier()) == key) return file;
    return nullptr;
}

void GoogleDriveViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    // Only a row inside the current list is logged, and the shared browser handles the tap either
    // way.
    if (indexPath.section == 0 && indexPath.row >= 0 && indexPath.row < static_cast<std::int64_t>(driveFiles_.size()))
        log("File MimeType: {}", textOf(driveFiles_[static_cast<std::size_t>(indexPath.row)]->mimeType()));
    CloudBrowserViewController::didSelectRowAtIndexPath(table, indexPath);
}

std::shared_ptr<CloudBrowserViewController> GoogleDriveViewController::makeLevel(const CloudItem& folder) {
    auto file = fileWithKey(folder.key);
    // A folder that left the list since it was drawn opens no level.
    if (!file) return nullptr;
    auto level = std::make_shared<GoogleDriveViewController>();
    level->setCurrentFolder(file);
    return level;
}

std::vector<std::string> GoogleDriveViewController::fileActionTitles() const {
    // The alert controller of a pad from 8.0 on always offers both.
    if (isReadOnly() && !actionMenuUsesAlertController()) return {"Download"};
    return {"Download", "Delete"};
}

// ---- operations ----------------------------------------------------------------------------------

void GoogleDriveViewController::createFolderNamed(const std::string& name) {
    // The folder goes into the current folder, or gets no parent reference at this level's root.
    createFolder(name, currentFolder_ ? currentFolder_->identifier() : std::nullopt);
}

void GoogleDriveViewController::createFolder(const std::string& name, const std::optional<std::string>& parentId) {
    auto folder = GTLDriveFile::object();
    folder->setTitle(name);
    folder->setMimeType(std::string(kGTLDriveFolderMIMEType));
    // A parent is added only when an identifier is given, so createFolder with nullopt sends no
    // parents field at all.
    if (parentId) {
        auto parent = GTLDriveParentReference::object();
        parent->setIdentifier(*parentId);
        folder->setParents(std::vector{parent});
    }
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    PendingWork work("Google Drive new folder");
    // Creating and deleting share editFileListTicket_; the reply clears it, and cancelOperations
    // cancels whatever it holds.
    editFileListTicket_ = driveService()->executeQuery(
        GTLQueryDrive::queryForFilesInsertWithObject(folder, nullptr),
        [weak, work](const auto&, const GTLValue& object, const std::optional<Error>& error) {
            if (auto self = weak.lock()) {
                self->editFileListTicket_.reset();
                if (error) {
                    self->showAlert(fmt::format("Create Folder Failed. {}", error->description()));
                } else {
                    auto made = object.as<GTLDriveFile>();
                    self->showAlert(fmt::format("Created folder \"{}\"", made ? textOf(made->title()) : std::string()));
                    // On success the folder is listed again, so the new folder shows up as a row
                    // once its reply arrives.
                    self->loadDriveFiles();
                    if (self->itemTableView()) self->itemTableView()->reloadData();
                }
            }
            work.end();
        });
    // No ticket means no reply will come, so the work is ended here.
    if (!editFileListTicket_) work.end();
}

void GoogleDriveViewController::uploadFileAtPath(const Path& path) {
    auto handle = FileHandle::fileHandleForReadingAtPath(path);
    // A file that cannot be opened for reading ends here with a table reload and no alert.
    if (!handle) {
        if (itemTableView()) itemTableView()->reloadData();
        return;
    }
    // The type is guessed from the path, with "binary/octet-stream" when no type is found.
    std::string type = GTLUtilities::MIMETypeForFileAtPath(path, "binary/octet-stream");
    auto upload = GTLUploadParameters::uploadParametersWithFileHandle(handle, type);
    auto file = GTLDriveFile::object();
    // Only the file name goes up as the title, so "/Documents/Books/a.pdf" appears as "a.pdf" in
    // the current folder.
    file->setTitle(path.filename().string());
    if (currentFolder_ && currentFolder_->identifier()) {
        auto parent = GTLDriveParentReference::object();
        parent->setIdentifier(*currentFolder_->identifier());
        file->setParents(std::vector{parent});
    }
    showLoadingMessage("Uploading File");
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    PendingWork work("Google Drive upload");
    uploadFileTicket_ = driveService()->executeQuery(
        GTLQueryDrive::queryForFilesInsertWithObject(file, upload),
        [weak, work](const auto&, const GTLValue& object, const std::optional<Error>& error) {
            if (auto self = weak.lock()) {
                // On every reply the ticket is cleared, the loading alert closed and the progress
                // bar reset to 0 and hidden, on failure as on success.
                self->uploadFileTicket_.reset();
                self->dismissLoadingMessage();
                if (error) {
                    self->showAlert(fmt::format("Upload Failed: {}", error->description()));
                } else {
                    auto uploaded = object.as<GTLDriveFile>();
                    self->showAlert(fmt::format("Uploaded file \"{}\"", uploaded ? textOf(uploaded->title()) : std::string()));
                    self->loadDriveFiles();
                }
                if (auto progress = self->uploadProgressView()) {
                    progress->setProgress(0);
                    progress->setHidden(true);
                }
                if (self->itemTableView()) self->itemTableView()->reloadData();
            }
            work.end();
        });
    // A refused upload closes the loading alert at once and reports the file name, since no reply
    // will do so.
    if (!uploadFileTicket_) {
        dismissLoadingMessage();
        showAlert(fmt::format("Upload Failed: {}", path.filename().string()));
        work.end();
        return;
    }
    if (auto progress = uploadProgressView()) {
        progress->setProgress(0);
        progress->setHidden(false);
    }
    // The progress block is set only after the ticket exists; a zero total shows 0, while 512 of
    // 2048 bytes shows 0.25.
    uploadFileTicket_->setUploadProgressBlock([weak](const auto&, std::uint64_t sent, std::uint64_t total) {
        auto self = weak.lock();
        if (!self || !self->uploadProgressView()) return;
        self->uploadProgressView()->setProgress(total == 0 ? 0.0f
                                                           : static_cast<float>(static_cast<double>(sent) /
                                                                                static_cast<double>(total)));
    });
}

std::string GoogleDriveViewController::downloadFailureMessage(const std::string& remoteName) const {
    return fmt::format("Error downloading {}", remoteName);
}

void GoogleDriveViewController::downloadItem(const CloudItem& item) {
    if (auto file = fileWithKey(item.key)) downloadFile(file);
}

void GoogleDriveViewController::downloadFile(const File& file) {
    if (!file) return;
    const std::string title = textOf(file->title());
    // The saved name is the original file name, or the title when the file has none.
    std::string localName = textOf(file->originalFilename());
    if (localName.empty()) localName = title;

    std::optional<std::string> address;
    std::string mimeType = "application/pdf";
    // A direct download address wins, and its type is guessed from the title; otherwise only the
    // PDF export link is used and the type stays application/pdf.
    if (auto url = file->downloadUrl(); url && !url->empty()) {
        address = *url;
        mimeType = GTLUtilities::MIMETypeForFileAtPath(title, "application/pdf");
    } else if (auto links = file->exportLinks()) {
        if (auto pdf = links->JSONValueForKey("application/pdf"); pdf && pdf->isString()) address = pdf->asString();
    }

    // The name keeps its own extension; without one it takes the type's.
    std::string extension = fs::path(localName).extension().string();
    // "notes.txt" is kept as it is, while "Report" with type application/pdf becomes "Report.pdf";
    // "pdf" is also used when the type yields no extension.
    if (extension.empty()) {
        auto preferred = extensionForMIMEType(mimeType);
        localName += "." + (preferred && !preferred->empty() ? *preferred : std::string("pdf"));
    }

    // No address at all, or one that is not a Drive download address, gives the failure alert and
    // nothing is fetched; only the second case is logged.
    if (!address || !isDriveDownloadURL(*address)) {
        if (address) log("Refusing to download \"{}\" from a host that is not the Drive's", title);
        showAlert(downloadFailureMessage(localName));
        return;
    }
    auto target = downloadPathForRemoteName(localName);
    // When downloadPathForRemoteName gives no target, the download stops here without an alert.
    if (!target) return;
    auto url = URL::parse(*address);
    auto fetcher = GTMHTTPFetcher::fetcherWithRequest(URLRequest(*url));
    // The fetcher uses the service's authorizer, so the request goes out with the signed-in
    // account's credentials.
    fetcher->setAuthorizer(driveService()->authorizer());
    fetcher->setDownloadPath(*target);
    fetcher->setCommentWithFormat("Downloading \"{}\"", title);
    fetcher->setReceivedDataBlock([](const auto&) {});
    showLoadingMessage("Downloading file");
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    PendingWork work("Google Drive download");
    // The fetcher is stored before fetching starts, so cancelOperations can stop it while it runs.
    downloadFetcher_ = fetcher;
    bool started = fetcher->beginFetchWithCompletionHandler(
        [weak, work, localName](const auto&, const std::optional<Error>& error) {
            if (auto self = weak.lock()) {
                self->downloadFetcher_.reset();
                self->dismissLoadingMessage();
                if (error) {
                    log("Download of {} failed: {}", localName, error->description());
                    self->showAlert(self->downloadFailureMessage(localName));
                } else {
                    self->showAlert(fmt::format("File {} saved into GoogleDrive folder!", localName));
                }
            }
            work.end();
        });
    // A fetch that fails to start is cleaned up here: fetcher cleared, loading alert closed,
    // failure shown, work ended.
    if (!started) {
        downloadFetcher_.reset();
        dismissLoadingMessage();
        showAlert(downloadFailureMessage(localName));
        work.end();
    }
}

void GoogleDriveViewController::deleteItem(const CloudItem& item) {
    if (auto file = fileWithKey(item.key)) deleteFile(file);
}

void GoogleDriveViewController::deleteFile(const File& file) {
    // A file without an identifier cannot be named in the delete request, so nothing is sent.
    if (!file || !file->identifier()) return;
    // The title is copied before the request, so the reply can name the file even after the list
    // has been replaced.
    const std::string title = textOf(file->title());
    std::weak_ptr<GoogleDriveViewController> weak = sharedAs<GoogleDriveViewController>();
    PendingWork work("Google Drive delete");
    editFileListTicket_ = driveService()->executeQuery(
        GTLQueryDrive::queryForFilesDeleteWithFileId(*file->identifier()),
        [weak, work, title](const auto&, const GTLValue&, const std::optional<Error>& error) {
            if (auto self = weak.lock()) {
                self->editFileListTicket_.reset();
                if (error) {
                    self->showAlert(fmt::format("Failed to delete \"{}\": {}", title, error->description()));
                } else {
                    self->showAlert(fmt::format("\"{}\" deleted", title));
                    // After a successful delete the folder is listed again, so the deleted row
                    // goes away.
                    self->loadDriveFiles();
                    if (self->itemTableView()) self->itemTableView()->reloadData();
                }
            }
            work.end();
        });
    // No ticket means no reply will come, so the work is ended here.
    if (!editFileListTicket_) work.end();
}
