/*
 * Wraps one Dropbox path, a folder or a file, around the shared session and its REST client.
 * initWithRoot() sets up the session and returns the root folder "/". Each operation goes through
 * client(), which replaces the client when the session or its linked user has changed. Each
 * operation also pushes a BackgroundActivity that the matching report pops. Reports refresh
 * folders_ and files_ or this object's own fields, then pass on to delegate(). A process-wide
 * counter keeps the network-activity indicator shown while any request runs.
 */
#include "DropboxObject.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"

using namespace platform;

namespace {

// The count of running Dropbox requests, for the network-activity
// indicator. One object for the process, so that a request that ends after
// the screen that started it has gone is still counted out.
class NetworkActivity : public DBNetworkRequestDelegate {
public:
    void networkRequestStarted() override {
        // Only the step from 0 to 1 shows the indicator; starts that overlap it only add to the
        // count.
        if (count_++ == 0) UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(true);
    }
    void networkRequestStopped() override {
        // Keeps the unsigned count from wrapping, which would otherwise leave the indicator shown
        // for good.
        if (count_ == 0) return;  // a stop without a start
        if (--count_ == 0) UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(false);
    }
    std::uint32_t count() const { return count_; }

private:
    std::uint32_t count_ = 0;
};

const std::shared_ptr<NetworkActivity>& networkActivity() {
    // Every initWithRoot() hands DBRequest this same object, so the count carries over from one
    // session to the next.
    static const auto activity = std::make_shared<NetworkActivity>();
    return activity;
}

std::string setting(std::string_view key) {
    auto value = ServiceSettings::value("Dropbox", key);
    // A missing or non-string setting becomes "", which isKeyText() then rejects.
    return value && value->isString() ? value->asString() : std::string();
}

// Letters and digits only (a URL scheme and the service's keys hold no
// other characters); an empty text is not a key either.
bool isKeyText(const std::string& text) {
    // The checks compare plain ASCII ranges, so the locale makes no difference. "abc123" passes;
    // "abc-123" and "" fail.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

// ---- the session set-up --------------------------------------------------------

std::optional<std::string> DropboxObject::configurationProblem(const std::string& appKey, const std::string& appSecret,
                                                               const std::string& root) {
    // The checks run in a fixed order and only the first problem is returned: a good key with an
    // empty secret reports the secret.
    if (!isKeyText(appKey)) return "Make sure you set the app key correctly in LantrelAppDelegate";
    if (!isKeyText(appSecret)) return "Make sure you set the app secret correctly in LantrelAppDelegate";
    if (root.empty()) return "Set your root to use either App Folder of full Dropbox";
    // The URL scheme of the first URL type, as the bundle declares it.
    const Value types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
    // Only the first scheme of the first URL type is checked; an Info dictionary of any other
    // shape raises no problem.
    if (types.isArray() && !types.asArray().empty()) {
        const Value* schemes = types.asArray().front().get("CFBundleURLSchemes");
        if (schemes && schemes->isArray() && !schemes->asArray().empty()) {
            const Value& first = schemes->asArray().front();
            if (first.isString() && first.asString() == kShippedURLScheme)
                return "Set your URL scheme correctly in Lantrel-Info.plist";
        }
    }
    return std::nullopt;
}

void DropboxObject::declareURLScheme(const std::string& appKey) {
    auto& bundle = Bundle::main();
    // types is a local value that is edited and then written back to the bundle only when
    // something changed.
    Value types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
    if (!types.isArray()) return;
    bool changed = false;
    for (Value& type : types.asArray()) {
        Value* schemes = type.isDictionary() ? type.get("CFBundleURLSchemes") : nullptr;
        if (!schemes || !schemes->isArray()) continue;
        for (Value& scheme : schemes->asArray()) {
            // Every shipped scheme in every URL type is replaced: key "abc123" gives "db-abc123".
            if (scheme.isString() && scheme.asString() == kShippedURLScheme) {
                scheme = Value("db-" + appKey);
                changed = true;
            }
        }
    }
    if (changed) bundle.setInfoDictionaryValue("CFBundleURLTypes", std::move(types));
}

std::shared_ptr<DropboxObject> DropboxObject::initWithRoot(const std::string& root) {
    auto object = std::make_shared<DropboxObject>();
    object->loaded_ = false;
    object->path_ = "/";
    object->isDirectory_ = true;

    const std::string appKey = setting("AppKey");
    const std::string appSecret = setting("AppSecret");
    // The scheme is declared before the check, so configurationProblem() sees the rewritten scheme
    // and reports it only if it was not replaced.
    declareURLScheme(appKey);
    auto problem = configurationProblem(appKey, appSecret, root);

    // The session is set up even when a problem was found; the problem only adds an alert
    // afterwards.
    auto session = DBSession::create(appKey, appSecret, root);
    session->setDelegate(object);
    DBSession::setSharedSession(session);
    DBRequest::setNetworkRequestDelegate(networkActivity());

    if (problem) UIAlertView::create("Error Configuring Session", *problem, {}, "OK")->show();
    return object;
}

std::uint32_t DropboxObject::networkActivityCount() { return networkActivity()->count(); }

// ---- records -------------------------------------------------------------------

std::shared_ptr<DropboxObject> DropboxObject::dropboxObjectFrom(const DBMetadata& metadata) {
    auto object = std::make_shared<DropboxObject>();
    object->copyFields(metadata);
    // A record made from a listing starts unloaded, so loadFileContentTo() does nothing for it
    // until a metadata report sets loaded_.
    object->loaded_ = false;
    return object;
}

void DropboxObject::copyFields(const DBMetadata& metadata) {
    thumbnailExists_ = metadata.thumbnailExists();
    totalBytes_ = metadata.totalBytes();
    lastModifiedDate_ = metadata.lastModifiedDate();
    clientMtime_ = metadata.clientMtime();
    // Absent optional fields are stored as "".
    path_ = metadata.path().value_or("");
    isDirectory_ = metadata.isDirectory();
    humanReadableSize_ = metadata.humanReadableSize().value_or("");
    root_ = metadata.root().value_or("");
    icon_ = metadata.icon().value_or("");
    rev_ = metadata.rev().value_or("");
    isDeleted_ = metadata.isDeleted();
    filename_ = metadata.filename();
    identity_ = metadata.hash().value_or("");
}

DropboxObject::~DropboxObject() {
    if (dbClient_) dbClient_->cancelAllRequests();
}

// ---- operations ------------------------------------------------------------------

DBRestClient& DropboxObject::client() {
    auto session = DBSession::sharedSession();
    bool serves = dbClient_ && dbClient_->session() == session;
    if (serves && session->isLinked()) {
        const auto users = session->userIds();
        const auto& user = dbClient_->userId();
        // The client keeps serving only when it has a user id and that id is among the session's
        // linked users.
        serves = user && std::find(users.begin(), users.end(), *user) != users.end();
    }
    if (!serves) {
        if (dbClient_) {
            // Whatever the old client still runs reports to nobody.
            dbClient_->setDelegate({});
            dbClient_->cancelAllRequests();
            activities_.clear();
            listing_ = false;
        }
        dbClient_ = DBRestClient::create(session);
        // The client holds this object only weakly; both factories create it through make_shared,
        // as weak_from_this() needs.
        dbClient_->setDelegate(weak_from_this());
    }
    return *dbClient_;
}

void DropboxObject::cancelRequests() {
    if (dbClient_) dbClient_->cancelAllRequests();
    // Every pending activity is dropped at once, since cancelled requests will not pop their own.
    activities_.clear();
    listing_ = false;
}

void DropboxObject::begin(std::string_view what) {
    // Activities form a plain stack: end() pops the newest one whichever request finished, so only
    // their number matches the running requests.
    activities_.push_back(std::make_unique<BackgroundActivity>("Dropbox " + std::string(what)));
}

void DropboxObject::end() {
    if (!activities_.empty()) activities_.pop_back();
}

void DropboxObject::loadFolderContent() {
    // With no session the listing is only logged; no activity starts and listing_ is left
    // unchanged.
    if (!DBSession::sharedSession()) return log("Dropbox: no session to list {}", path_);
    auto& c = client();
    begin("listing");
    // listing_ stays true until a metadata report arrives or the requests are cancelled.
    listing_ = true;
    c.loadMetadata(path_);
}

void DropboxObject::loadFileContentTo(const std::string& localPath) {
    // Only a file whose metadata has loaded downloads its own path.
    if (!loaded_ || isDirectory_) return;
    loadFile(path_, localPath);
}

void DropboxObject::createFolderAtPath(const std::string& path) {
    if (!DBSession::sharedSession()) return;
    auto& c = client();
    begin("folder creation");
    c.createFolder(path);
}

void DropboxObject::uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath) {
    if (!DBSession::sharedSession()) return;
    auto& c = client();
    begin("upload");
    c.uploadFile(filename, toPath, std::nullopt, fromPath);
}

void DropboxObject::loadFile(const std::string& remotePath, const std::string& localPath) {
    if (!DBSession::sharedSession()) return;
    auto& c = client();
    begin("download");
    c.loadFile(remotePath, localPath);
}

void DropboxObject::deletePath(const std::string& path) {
    if (!DBSession::sharedSession()) return;
    auto& c = client();
    begin("deletion");
    c.deletePath(path);
}

// ---- what the client reports -------------------------------------------------------

bool DropboxObject::loadedMetadata(DBRestClient&, const Metadata& metadata) {
    // self keeps the object alive through the delegate call, even if that call drops the last
    // other reference.
    auto self = shared_from_this();
    listing_ = false;
    if (metadata) {
        // Only a folder's metadata replaces the child lists; null children are skipped, and a
        // file's metadata leaves the lists as they were.
        if (metadata->isDirectory()) {
            folders_.clear();
            files_.clear();
            if (const auto& contents = metadata->contents()) {
                for (const auto& child : *contents) {
                    if (!child) continue;
                    (child->isDirectory() ? folders_ : files_).push_back(dropboxObjectFrom(*child));
                }
            }
        }
        // The object's own fields take the fresh metadata after its children do.
        copyFields(*metadata);
    }
    // loaded_ turns true even when the report carried no metadata.
    loaded_ = true;
    if (auto d = delegate()) d->folderContentLoaded(self);
    end();
    return true;
}

bool DropboxObject::loadMetadataFailedWithError(DBRestClient&, const Error& error) {
    auto self = shared_from_this();
    listing_ = false;
    if (auto d = delegate()) d->folderContentLoadingFailed(error, self);
    end();
    return true;
}

bool DropboxObject::loadedFile(DBRestClient&, const std::string&) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->fileContentLoaded(self);
    end();
    return true;
}

bool DropboxObject::loadFileFailedWithError(DBRestClient&, const Error& error) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->fileContentLoadingFailed(error, self);
    end();
    return true;
}

bool DropboxObject::uploadedFile(DBRestClient&, const std::string&, const std::string&, const Metadata& metadata) {
    auto self = shared_from_this();
    // Missing metadata still reaches the delegate, as an empty DropboxObject.
    if (auto d = delegate()) d->fileUploaded(metadata ? dropboxObjectFrom(*metadata) : std::make_shared<DropboxObject>());
    end();
    return true;
}

bool DropboxObject::uploadFileFailedWithError(DBRestClient&, const Error& error) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->fileUploadingFailed(error, self);
    end();
    return true;
}

bool DropboxObject::createdFolder(DBRestClient&, const Metadata& metadata) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->folderCreated(metadata ? dropboxObjectFrom(*metadata) : std::make_shared<DropboxObject>());
    end();
    return true;
}

bool DropboxObject::createFolderFailedWithError(DBRestClient&, const Error& error) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->folderCreatingFailed(error, self);
    end();
    return true;
}

bool DropboxObject::deletedPath(DBRestClient&, const std::string& path) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->fileDeleted(path, self);
    end();
    return true;
}

bool DropboxObject::deletePathFailedWithError(DBRestClient&, const Error& error) {
    auto self = shared_from_this();
    if (auto d = delegate()) d->fileDeletingFailed(error, self);
    end();
    return true;
}

void DropboxObject::sessionDidReceiveAuthorizationFailure(DBSession& session, const std::string& userId) {
    // The failure is only passed on; no activity ends and no request is cancelled.
    if (auto d = delegate()) d->authorizationFailed(session, userId);
}
