/*
 * Runs one Box folder screen: it lists the folder in currentFolder_ through BoxObject requests,
 * whose answers come back later to the BoxObjectDelegate methods below, and it follows the shared
 * OAuth2 session through notifications handled on the main run loop. viewDidLoad must run before
 * the screen is used, since it makes the root folder object on the first screen and registers the
 * session observers. Create, upload and download show a loading message that their answer, or the
 * listing that follows it, dismisses. Downloads stay in downloads_ until answered so that
 * cancelOperations can reach them. Sign-in presents the library's authorization sheet, and
 * sign-out overwrites the session's tokens locally.
 */
#include "BoxViewController.h"

#include <fmt/format.h>

#include "BoxAuthorizationNavigationController.h"
#include "BoxSDK/BoxItem.h"
#include "BoxSDK/BoxSDK.h"
#include "platform/Bundle.h"
#include "platform/ErrorValue.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"

using namespace platform;

namespace {

// The tokens sign-out leaves in the session and the keychain: no service
// knows them, so the session stops counting as authorized.
constexpr std::string_view kSignedOutAccessToken = "GHONIBK_HQHZHQ_KUZKX";
constexpr std::string_view kSignedOutRefreshToken = "FTLLRLF_ZULZLKF_QBLRC";

// Every screen reads the one session of the shared SDK, so sign-in state and tokens are common to
// all levels.
const std::shared_ptr<BoxOAuth2Session>& session() { return BoxSDK::sharedSDK().OAuth2Session(); }

// The library's failures that another copy of the request follows or
// followed (a refused token): only logged.
bool isReenqueuedFailure(const Error& error) {
    // Both codes mean the request is or was queued again after a token refresh, so another answer
    // for it still follows. Any other domain or code counts as a real failure: the Reenqueued code
    // in another domain gives false.
    return error.domain == BoxSDKErrorDomain && (error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued ||
                                                 error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued);
}

// What a notification's error says, for the log: a text, or the error's
// domain and code (never the user info, which may quote a request).
std::string errorSummary(const Value* value) {
    // Returns placeholders rather than failing: no value gives "(none)", and a value that is
    // neither a string nor an error gives "(unknown)". An error yields only "domain code", never
    // its user info.
    if (!value) return "(none)";
    if (value->isString()) return value->asString();
    if (auto error = errorFromValue(*value)) return fmt::format("{} {}", error->domain, error->code);
    return "(unknown)";
}

}  // namespace

// "Box" becomes serviceFolderName_, so downloads land in the Documents subfolder named Box.
BoxViewController::BoxViewController() : CloudBrowserViewController("Box") {}

// Removes every observer registered with this screen as owner in observeSession; closures already
// posted to the run loop hold only a weak pointer and do nothing once the screen is gone.
BoxViewController::~BoxViewController() { NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this)); }

void BoxViewController::viewDidLoad() {
    CloudBrowserViewController::viewDidLoad();
    // Resetting here lets each newly loaded screen open the sign-in sheet by itself once more on a
    // refresh error (see boxAPIInitiateLogin).
    userCancelled_ = false;
    // Only the first screen arrives without a folder: makeLevel sets currentFolder_ on pushed
    // levels before their view loads, so they skip this root setup.
    if (!currentFolder_) {
        // "0" is the root folder's ID, the same one boxAPIHeartbeat asks about; this object
        // becomes rootFolder_ and is handed to every pushed level.
        currentFolder_ = BoxObject::initWithRoot("0");
        currentFolder_->setDelegate(sharedAs<BoxViewController>());
        currentFolder_->setFilename("Box");
        rootFolder_ = currentFolder_;
    }
    // An empty filename falls back to "Box" as the title.
    setTitle(currentFolder_->filename().empty() ? std::string("Box") : currentFolder_->filename());
    observeSession();
}

void BoxViewController::observeSession() {
    auto& center = NotificationCenter::defaultCenter();
    // Observers filter on this session object, so the same names posted by any other sender do not
    // reach the handlers.
    const void* object = session().get();
    // Weak so that the center's closures never keep the screen alive.
    std::weak_ptr<BoxViewController> weak = sharedAs<BoxViewController>();
    using Handler = void (BoxViewController::*)(const Notification&);
    // Captures the center by reference; the lambda is only called inside this method.
    auto observe = [&](std::string_view name, Handler handler) {
        center.addObserver(
            std::string(name), object,
            [weak, handler](const Notification& notification) {
                // The whole handler runs on the main run loop, after the
                // ones posted before it; nobody waits for it.
                RunLoop::main().post([weak, handler, notification] {
                    // The notification is copied into the posted closure, so it stays valid after
                    // the poster returns; a screen destroyed in between makes the closure do
                    // nothing.
                    if (auto self = weak.lock()) ((*self).*handler)(notification);
                });
            },
            this);
    };
    // One name can feed several handlers, each posted on its own. DidBecomeAuthenticated runs
    // boxTokensDidRefresh and boxAPIAuthenticationDidSucceed. An authentication error runs
    // boxDidGetLoggedOut and boxAPIAuthenticationDidFail. A refresh error runs boxDidGetLoggedOut
    // and boxAPIInitiateLogin.
    observe(BoxOAuth2SessionDidBecomeAuthenticatedNotification, &BoxViewController::boxTokensDidRefresh);
    observe(BoxOAuth2SessionDidRefreshTokensNotification, &BoxViewController::boxTokensDidRefresh);
    observe(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification, &BoxViewController::boxDidGetLoggedOut);
    observe(BoxOAuth2SessionDidReceiveRefreshErrorNotification, &BoxViewController::boxDidGetLoggedOut);
    observe(BoxOAuth2SessionDidBecomeAuthenticatedNotification, &BoxViewController::boxAPIAuthenticationDidSucceed);
    observe(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification, &BoxViewController::boxAPIAuthenticationDidFail);
    observe(BoxOAuth2SessionDidReceiveRefreshErrorNotification, &BoxViewController::boxAPIInitiateLogin);
}

void BoxViewController::viewWillAppear(bool animated) {
    // Runs each time the screen shows, including on return from a pushed level, so the buttons and
    // the listing follow the current session.
    CloudBrowserViewController::viewWillAppear(animated);
    updateButtons();
    updateUI();
    loadDriveFiles();
}

// ---- buttons -----------------------------------------------------------------

void BoxViewController::updateButtons() {
    // Nothing is done while the bar button has not been made yet.
    if (authButton()) authButton()->setTitle(localizedString(session()->isAuthorized() ? "Logout" : "Login"));
}

void BoxViewController::updateUI() {
    // Add, refresh and edit are usable only while authorized; they change again only when this
    // runs on appearing or after a listing answer.
    const bool authorized = session()->isAuthorized();
    for (const auto& button : {addButton(), refreshButton(), editButton()})
        if (button) button->setEnabled(authorized);
}

// ---- operations --------------------------------------------------------------

void BoxViewController::loadDriveFiles() {
    // The answer arrives later at folderContentLoaded or folderContentLoadingFailed, which dismiss
    // any loading message and reload the table.
    if (currentFolder_) currentFolder_->loadFolderContent();
}

void BoxViewController::createFolderNamed(const std::string& name) {
    // The message stays up until folderCreated lists the folder again and folderContentLoaded
    // dismisses it, or until folderCreatingFailed dismisses it.
    currentFolder_->createFolder(name);
    showLoadingMessage(localizedString("Loading"));
}

void BoxViewController::uploadFileAtPath(const Path& path) {
    // fileUploaded or fileUploadingFailed dismisses this message.
    currentFolder_->uploadFile(path);
    showLoadingMessage(localizedString("Uploading File"));
}

void BoxViewController::downloadFile(const std::shared_ptr<BoxObject>& file) {
    auto target = downloadPathForRemoteName(file->filename());
    // No path means downloadPathForRemoteName has already shown the failure alert, so nothing is
    // requested.
    if (!target) return;
    file->setLoaded(true);
    showLoadingMessage(localizedString("Downloading file"));
    // Held until fileContentLoaded or fileContentLoadingFailed erases it, which keeps the object
    // alive while it loads and lets cancelOperations reach it.
    downloads_.push_back(file);
    file->loadFileContentTo(*target);
}

void BoxViewController::cancelOperations() {
    // Runs when the loading message's Cancel is chosen or the screen leaves its navigation stack;
    // it stops the folder's requests and every held download, then drops them.
    dismissLoadingMessage();
    if (currentFolder_) currentFolder_->cancelOperations();
    for (const auto& file : downloads_) file->cancelOperations();
    downloads_.clear();
}

// Deletion goes through the current folder, using the item's name.
void BoxViewController::deleteFile(const std::shared_ptr<BoxObject>& file) { currentFolder_->deleteFile(file->filename()); }

void BoxViewController::deleteFolder(const std::shared_ptr<BoxObject>& folder) {
    currentFolder_->deleteFolder(folder->filename());
}

void BoxViewController::boxAPIHeartbeat() {
    // No callbacks are passed, so the answer is ignored here; any effect on this screen comes only
    // through the session notifications the request may cause.
    BoxSDK::sharedSDK().foldersManager()->folderInfoWithID("0", nullptr, nullptr, nullptr);
}

// ---- sign-in and sign-out ----------------------------------------------------------

void BoxViewController::linkButtonClicked() {
    // While signed out, the same button starts sign-in instead.
    if (!session()->isAuthorized()) return openSignIn();
    {
        auto& s = *session();
        // The session's own lock keeps the three writes together against other code holding that
        // lock.
        std::lock_guard lock(s.lock());
        s.setAccessToken(std::string(kSignedOutAccessToken));
        s.setRefreshToken(std::string(kSignedOutRefreshToken));
        // An expiry of now marks the placeholder access token as already expired.
        s.setAccessTokenExpiration(Date::now());
    }
    // The keychain's refresh token is overwritten through the root object, which every level
    // shares, so signing out on any level replaces it.
    if (rootFolder_) rootFolder_->setRefreshTokenInKeychain(std::string(kSignedOutRefreshToken));
    // These requests run with the placeholder tokens; whatever the session makes of them arrives
    // through the observed notifications.
    loadDriveFiles();
    boxAPIHeartbeat();
    UIAlertView::create("Account Unlinked!", "Your Box account has been unlinked", {}, "OK")->show();
    // isAuthorized is now false, so the button reads Login.
    updateButtons();
}

void BoxViewController::openSignIn() {
    auto navigation = navigationController();
    // Presents from the navigation controller when there is one, else from this screen, so the
    // check for an open sheet covers every screen in the stack.
    auto presenter = navigation ? std::static_pointer_cast<UIViewController>(navigation) : sharedAs<UIViewController>();
    // One sheet at a time, whichever screen of the stack asks.
    if (presenter->presentedViewController()) return;
    auto& s = *session();
    auto screen = BoxAuthorizationViewController::create(s.authorizeURL(), s.redirectURIString());
    auto sheet = BoxAuthorizationNavigationController::withAuthorizationViewController(screen);
    sheet->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    // boxAPIAuthenticationDidSucceed or boxAPIAuthenticationDidFail dismisses this sheet.
    presentViewController(sheet, true);
}

void BoxViewController::boxTokensDidRefresh(const Notification&) {
    if (authButton()) authButton()->setTitle(localizedString("Logout"));
}

void BoxViewController::boxDidGetLoggedOut(const Notification&) {
    loadDriveFiles();
    // Lists again so the table follows the signed-out session.
    if (authButton()) authButton()->setTitle(localizedString("Login"));
}

void BoxViewController::boxAPIAuthenticationDidSucceed(const Notification&) {
    log("Received OAuth2 successfully authenticated notification");
    auto expiry = session()->accessTokenExpiration();
    // Logs the expiry and whether a refresh token exists, never the token text; a missing expiry
    // logs "(unknown)".
    log("Access token received, expires at {}", expiry ? dateFormatter().string(*expiry) : std::string("(unknown)"));
    log("Refresh token {}", session()->refreshToken() ? "received" : "not received");
    // Closes the sign-in sheet opened by openSignIn, then lists with the new tokens.
    dismissViewControllerAnimated(true);
    loadDriveFiles();
}

void BoxViewController::boxAPIAuthenticationDidFail(const Notification& notification) {
    log("Received OAuth2 failed authenticated notification");
    // Only errorSummary's text reaches the log, never the notification's whole user info.
    log("Authentication error  ({})", errorSummary(notification.userInfo.get(BoxOAuth2AuthenticationErrorKey)));
    dismissViewControllerAnimated(true);
    loadDriveFiles();
}

void BoxViewController::boxAPIInitiateLogin(const Notification&) {
    log("Refresh failed. User is logged out. Initiate login flow");
    loadDriveFiles();
    // After the first automatic sheet on this screen, later refresh errors only list again until
    // viewDidLoad resets the flag.
    if (userCancelled_) return;
    userCancelled_ = true;
    openSignIn();
}

// ---- results of the folder objects --------------------------------------------------

std::string BoxViewController::messageOf(const Error& error) {
    // A body {"message": "Not found"} gives "Not found". A missing body, a body that is not a
    // dictionary, or a message that is not a string falls back to the error's description.
    if (const Value* body = error.userInfo.get(BoxJSONErrorResponseKey); body && body->isDictionary()) {
        if (const Value* message = body->get("message"); message && message->isString()) return message->asString();
    }
    return error.localizedDescription();
}

void BoxViewController::folderContentLoaded(const std::shared_ptr<BoxObject>&) {
    dismissLoadingMessage();
    // Reloading makes the table call itemsInSection again, which reads the folder's current
    // folders and files.
    if (itemTableView()) itemTableView()->reloadData();
    updateUI();
}

void BoxViewController::folderContentLoadingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    dismissLoadingMessage();
    if (itemTableView()) itemTableView()->reloadData();
    updateUI();
    // A missing sender gives an empty name in the alert.
    std::string name = sender ? sender->filename() : std::string();
    // A re-queued failure is followed by another answer for the same request, so it gets only a
    // log line and no alert.
    if (isReenqueuedFailure(error)) {
        log("Failed to list folder {}:{} {}", name, error.domain, error.code);
        return;
    }
    showFailureAlert("Failed to list folder {}:{}", name, messageOf(error));
}

// The loading message from createFolderNamed stays up until this new listing arrives.
void BoxViewController::folderCreated(const std::shared_ptr<BoxObject>&) { loadDriveFiles(); }

void BoxViewController::folderCreatingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    dismissLoadingMessage();
    showFailureAlert("Failed to create folder in folder {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void BoxViewController::folderDeleted(const std::string&, const std::shared_ptr<BoxObject>&) { loadDriveFiles(); }

void BoxViewController::fileDeleted(const std::string&, const std::shared_ptr<BoxObject>&) { loadDriveFiles(); }

void BoxViewController::folderDeletingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    // Delete shows no loading message, so none is dismissed; file deletions share this alert text.
    showFailureAlert("Failed to delete from folder {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void BoxViewController::fileDeletingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    folderDeletingFailed(error, sender);
}

void BoxViewController::fileUploaded(const std::shared_ptr<BoxObject>&) {
    dismissLoadingMessage();
    loadDriveFiles();
}

void BoxViewController::fileUploadingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    dismissLoadingMessage();
    showFailureAlert("Failed to upload file {}:{}", sender ? sender->filename() : "", messageOf(error));
}

void BoxViewController::fileContentLoaded(const std::shared_ptr<BoxObject>& file) {
    // Removes every held pointer equal to this object; an object that was not held leaves the list
    // unchanged.
    std::erase(downloads_, file);
    dismissLoadingMessage();
    // The alert names the download folder, here Box.
    showDownloadedAlert();
}

void BoxViewController::fileContentLoadingFailed(const Error& error, const std::shared_ptr<BoxObject>& sender) {
    std::erase(downloads_, sender);
    dismissLoadingMessage();
    showFailureAlert("Failed to download file {}:{}", sender ? sender->filename() : "", messageOf(error));
}

// ---- the table -------------------------------------------------------------------------

std::vector<CloudItem> BoxViewController::itemsInSection(std::int64_t section) const {
    std::vector<CloudItem> items;
    // Section 0 holds folders and section 1 files; any other section, or no folder yet, gives no
    // rows.
    if (!currentFolder_ || (section != 0 && section != 1)) return items;
    for (const auto& model : section == 0 ? currentFolder_->folders() : currentFolder_->files()) {
        auto item = std::dynamic_pointer_cast<BoxItem>(model);
        // Models that are not Box items are skipped, so row indexes count only Box items.
        if (!item) continue;
        auto object = BoxObject::boxObjectFrom(*item);
        // The key is the object's identity, which childObject later compares with the model ID to
        // find the item again. A file with a date and 2048 bytes gets size 2048, while one without
        // a date keeps an empty size.
        CloudItem row{object->filename(), section == 0, std::nullopt, object->lastModifiedDate(), object->identity()};
        // "[size] date" needs the date; without one the row has no detail.
        if (row.date) row.size = static_cast<double>(object->totalBytes());
        items.push_back(std::move(row));
    }
    return items;
}

std::shared_ptr<BoxObject> BoxViewController::childObject(const CloudItem& item) const {
    if (!currentFolder_) return nullptr;
    for (const auto& model : item.isFolder ? currentFolder_->folders() : currentFolder_->files()) {
        auto boxItem = std::dynamic_pointer_cast<BoxItem>(model);
        // Searches the section the row came from, one model at a time. A match builds a new
        // BoxObject, and no match (the listing changed) gives null.
        if (boxItem && boxItem->modelID() == item.key) return BoxObject::boxObjectFrom(*boxItem);
    }
    return nullptr;
}

std::shared_ptr<CloudBrowserViewController> BoxViewController::makeLevel(const CloudItem& folder) {
    auto object = childObject(folder);
    if (!object) return nullptr;
    // Each level is a separate screen with its own observers, downloads and loading message.
    auto level = std::make_shared<BoxViewController>();
    // The new level becomes the child folder's delegate so that listing answers reach it, and
    // currentFolder_ is set before its view loads.
    object->setDelegate(level);
    level->setCurrentFolder(std::move(object));
    // Sharing the root lets sign-out on any level overwrite the keychain refresh token.
    level->setRootFolder(rootFolder_);
    return level;
}

void BoxViewController::downloadItem(const CloudItem& item) {
    if (auto file = childObject(item)) {
        // Answers for this new child object come to this screen, which holds it in downloads_
        // during the download.
        file->setDelegate(sharedAs<BoxViewController>());
        downloadFile(file);
    }
}

void BoxViewController::deleteItem(const CloudItem& item) {
    auto object = childObject(item);
    if (!object) return;
    // Answers for the child object are routed to this screen before the delete is sent.
    object->setDelegate(sharedAs<BoxViewController>());
    if (item.isFolder) deleteFolder(object);
    else deleteFile(object);
}
