/*
 * Wraps Box folders and files for the browser and runs their operations through the shared Box
 * SDK. Each operation gets a PendingOperation whose BackgroundActivity lives until report() has
 * run its delegate call on the main run loop; started() records the library's operation in
 * running_ so cancelOperations() can stop it and silence its report. isFinal() keeps the activity
 * alive through the library's "will be sent again" token refusal. The root object also sets the
 * client credentials on the session, loads the refresh token from the keychain and writes
 * refreshed tokens back under keychainMutex_.
 */
#include "BoxObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "BoxSDK/BoxAPIOperation.h"
#include "BoxSDK/BoxCollection.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxFilesRequestBuilder.h"
#include "BoxSDK/BoxFolder.h"
#include "BoxSDK/BoxFoldersRequestBuilder.h"
#include "BoxSDK/BoxItem.h"
#include "BoxSDK/BoxSDK.h"
#include "DownloadTarget.h"
#include "platform/BackgroundActivity.h"
#include "platform/Files.h"
#include "platform/InputStream.h"
#include "platform/Log.h"
#include "platform/OutputStream.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/security/SecItem.h"

using namespace platform;
namespace fs = std::filesystem;

// The activity of one operation, ended once its report has run on the main
// thread (or when its blocks are dropped without running).
struct PendingOperation {
    explicit PendingOperation(std::string name) : activity(std::make_unique<BackgroundActivity>(std::move(name))) {}
    std::unique_ptr<BackgroundActivity> activity;
    // The library's operation, to stop it; a stopped one reports nothing.
    std::weak_ptr<BoxAPIOperation> operation;
    // Set only by cancelOperations; a report that finds it set calls no delegate.
    bool cancelled = false;
};

namespace {

// A registration value of the Box application; a missing one counts as
// the shipped placeholder (the service then refuses the sign-in).
std::string registrationValue(std::string_view key, std::string_view placeholder) {
    auto value = ServiceSettings::value("Box", key);
    // Anything but a string, or no setting, falls back to the placeholder.
    return value && value->isString() ? value->asString() : std::string(placeholder);
}

std::shared_ptr<PendingOperation> pending(std::string_view what) {
    return std::make_shared<PendingOperation>("Box " + std::string(what));
}

// 0 stands for "no response", e.g. a request that never reached the server.
std::int64_t statusOf(const HTTPURLResponse* response) { return response ? response->statusCode() : 0; }

}  // namespace

std::shared_ptr<BoxObject> BoxObject::initWithRoot(std::optional<std::string> folderID) {
    auto object = std::make_shared<BoxObject>();
    object->loaded_ = false;
    object->isDirectory_ = true;
    object->path_ = "/";
    // The root has no listing yet, and an absent id means the account's top folder "0".
    object->identity_ = folderID.value_or("0");

    auto& sdk = BoxSDK::sharedSDK();
    const auto& session = sdk.OAuth2Session();
    session->setClientID(registrationValue("ClientID", "%BOX_CLIENT_ID%"));
    session->setClientSecret(registrationValue("ClientSecret", "%BOX_CLIENT_SECRET%"));

    std::weak_ptr<BoxObject> weak = object;
    // Both a fresh sign-in and a token refresh lead to boxAPITokensDidRefresh, so each new refresh
    // token is saved.
    for (auto name : {BoxOAuth2SessionDidBecomeAuthenticatedNotification, BoxOAuth2SessionDidRefreshTokensNotification}) {
        NotificationCenter::defaultCenter().addObserver(
            std::string(name), static_cast<const void*>(session.get()),
            [weak](const Notification& notification) {
                // Held weakly so the observers do not keep the root alive; once it is gone they do
                // nothing.
                if (auto self = weak.lock()) self->boxAPITokensDidRefresh(notification);
            },
            object.get());
    }
    // Only objects built here remove observers on destruction.
    object->observing_ = true;

    // Locked because token notifications may write the keychain from the library's thread while it
    // is set up.
    std::lock_guard lock(object->keychainMutex_);
    object->keychain_ = std::make_unique<KeychainItemWrapper>(std::string(kKeychainIdentifier), std::nullopt);
    if (auto token = object->keychain_->objectForKey(kSecValueData); token && token->isString())
        session->setRefreshToken(token->asString());
    return object;
}

std::shared_ptr<BoxObject> BoxObject::boxObjectFrom(const BoxItem& item) {
    auto object = std::make_shared<BoxObject>();
    // A missing size counts as 0; humanReadableSize is plain decimal bytes, e.g. 1536 gives
    // "1536".
    object->totalBytes_ = static_cast<std::int64_t>(item.size().value_or(0));
    object->lastModifiedDate_ = item.modifiedAt();
    object->clientMtime_ = item.contentModifiedAt();
    object->isDirectory_ = item.type() == "folder";
    object->identity_ = item.modelID().value_or("");
    object->humanReadableSize_ = std::to_string(object->totalBytes_);
    // Only a parent that is both present and non-null gives a root id.
    if (auto parent = item.parent(); parent.hasValue() && parent.value()) object->root_ = parent.value()->modelID();
    object->rev_ = item.sequenceID();
    object->isDeleted_ = item.itemStatus() == "deleted";
    object->filename_ = item.name().value_or("");
    object->loaded_ = false;
    return object;
}

BoxObject::~BoxObject() {
    // The object's address was the token of its registrations, so this removes both.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void BoxObject::report(std::shared_ptr<PendingOperation> operation,
                       std::function<void(BoxObjectDelegate&, const std::shared_ptr<BoxObject>&)> call, bool final) {
    // The posted task holds the object, so it lives until its reports have run.
    RunLoop::main().post([self = shared_from_this(), operation = std::move(operation), call = std::move(call), final] {
        // The activity of a cancelled operation has already ended in cancelOperations.
        if (operation->cancelled) return;
        if (auto delegate = self->delegate()) call(*delegate, self);
        // A non-final report tells the delegate but leaves the operation listed and its activity
        // running, awaiting the re-sent request's report.
        if (!final) return;
        operation->activity.reset();
        // Removed by pointer identity, so other operations stay listed.
        std::erase(self->running_, operation);
    });
}

void BoxObject::started(const std::shared_ptr<PendingOperation>& pending, const std::shared_ptr<BoxAPIOperation>& running) {
    pending->operation = running;
    // An operation whose activity already ended is not listed, so cancelOperations never touches
    // it.
    if (pending->activity) running_.push_back(pending);
}

void BoxObject::cancelOperations() {
    auto running = std::move(running_);
    // A moved-from vector is only in a valid but unspecified state, so it is cleared before reuse.
    running_.clear();
    for (const auto& pending : running) {
        pending->cancelled = true;
        pending->activity.reset();
        // Stopping goes after the flag, so a report already posted still finds it cancelled.
        if (auto operation = pending->operation.lock()) operation->cancel();
    }
}

// False only for that exact domain and code; every other error ends the operation.
bool BoxObject::isFinal(const Error& error) {
    // A refused token on a listing or other JSON request: the library sends
    // the request again after a refresh and reports once more.
    return !(error.domain == BoxSDKErrorDomain && error.code == BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued);
}

void BoxObject::loadFolderContent() {
    auto self = shared_from_this();
    auto operation = pending("folder listing");
    started(operation, BoxSDK::sharedSDK().foldersManager()->folderItemsWithID(
        identity_, nullptr,
        [self, operation](std::shared_ptr<BoxCollection> collection) {
            self->report(operation, [collection](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
                // Emptied first so a reload replaces the children instead of appending to them.
                folder->folders_.clear();
                folder->files_.clear();
                // A null collection leaves both lists empty.
                for (std::size_t i = 0; collection && i < collection->numberOfEntries(); ++i) {
                    auto model = collection->modelAtIndex(i);
                    if (!model) continue;
                    auto type = model->type();
                    if (type == "folder") folder->folders_.push_back(model);
                    else if (type == "file") folder->files_.push_back(model);
                    // Anything else (web links) has no place in the browser.
                }
                folder->isDeleted_ = true;
                folder->loaded_ = true;
                delegate.folderContentLoaded(folder);
            });
        },
        [self, operation](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            self->report(
                operation,
                [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
                    // A failed listing also leaves the folder with no children.
                    folder->folders_.clear();
                    folder->files_.clear();
                    delegate.folderContentLoadingFailed(error, folder);
                },
                isFinal(error));
        }));
}

void BoxObject::createFolder(const std::string& name) {
    auto builder = std::make_shared<BoxFoldersRequestBuilder>();
    builder->setName(name);
    builder->setParentID(identity_);
    auto self = shared_from_this();
    auto operation = pending("folder creation");
    started(operation, BoxSDK::sharedSDK().foldersManager()->createFolderWithRequestBuilder(
        builder,
        [self, operation](std::shared_ptr<BoxFolder>) {
            self->report(operation, [](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& parent) {
                delegate.folderCreated(parent);
            });
        },
        [self, operation](const URLRequest&, const HTTPURLResponse* response, const Error& error, const Value&) {
            // Only the HTTP status is logged, 0 when there was no response.
            log("folder create failed with error code: {}", statusOf(response));
            self->report(
                operation,
                [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& parent) { delegate.folderCreatingFailed(error, parent); },
                isFinal(error));
        }));
}

void BoxObject::deleteFolder(const std::string& name) {
    std::optional<std::string> id;
    for (const auto& model : folders_) {
        auto item = std::dynamic_pointer_cast<BoxItem>(model);
        // An item without a name never matches.
        if (item && item->name() == name) id = model->modelID();  // the last of that name
    }
    // An unknown name starts nothing and the delegate hears nothing.
    if (!id) return;
    auto self = shared_from_this();
    auto operation = pending("folder deletion");
    started(operation, BoxSDK::sharedSDK().foldersManager()->deleteFolderWithID(
        *id, nullptr,
        [self, operation, name](const std::string&) {
            self->report(operation, [name](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& parent) {
                delegate.folderDeleted(name, parent);
            });
        },
        [self, operation](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            self->report(
                operation,
                [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& parent) { delegate.folderDeletingFailed(error, parent); },
                isFinal(error));
        }));
}

void BoxObject::deleteFile(const std::string& name) {
    std::optional<std::string> id;
    for (const auto& model : files_) {
        auto item = std::dynamic_pointer_cast<BoxItem>(model);
        if (item && item->name() == name) {
            id = model->modelID();  // the first of that name
            break;
        }
    }
    if (!id) return;
    auto self = shared_from_this();
    auto operation = pending("file deletion");
    started(operation, BoxSDK::sharedSDK().filesManager()->deleteFileWithID(
        *id, nullptr,
        [self, operation, name](const std::string&) {
            self->report(operation, [name](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
                delegate.fileDeleted(name, folder);
            });
        },
        [self, operation](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            self->report(
                operation,
                [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) { delegate.fileDeletingFailed(error, folder); },
                isFinal(error));
        }));
}

void BoxObject::loadFileContentTo(const fs::path& absolutePath) {
    if (!loaded_ || isDirectory_) return;
    auto self = shared_from_this();
    auto operation = pending("download");
    auto failed = [self, operation](const Error& error) {
        self->report(operation, [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& file) {
            delegate.fileContentLoadingFailed(error, file);
        });
    };
    auto target = DownloadTarget::create(absolutePath);
    // The failure is reported without starting a download; the operation is never listed, so
    // cancelOperations cannot silence it.
    if (!target) return failed(target.error());
    // The body goes to the target's temporary path, never to the target itself.
    auto stream = OutputStream::toFileAtPath((*target)->temporaryPath(), false);
    started(operation, BoxSDK::sharedSDK().filesManager()->downloadFileWithID(
        identity_, stream, nullptr,
        [self, operation, stream, target = *target, failed](const std::string&, std::int64_t) {
            stream->close();
            // The stream is closed before the temporary file takes the target's place; if placing
            // fails, the delegate gets a failure instead of success.
            if (auto placed = target->commit(); !placed) return failed(placed.error());
            self->report(operation, [](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& file) {
                delegate.fileContentLoaded(file);
            });
        },
        [stream, target = *target, failed](const URLRequest&, const HTTPURLResponse*, const Error& error) {
            stream->close();
            // The temporary file is dropped, leaving any older target as it was.
            target->discard();
            failed(error);
        }));
}

void BoxObject::uploadFile(const fs::path& absolutePath) {
    auto builder = std::make_shared<BoxFilesRequestBuilder>();
    builder->setName(absolutePath.filename().string());
    builder->setParentID(identity_);
    auto self = shared_from_this();
    auto operation = pending("upload");
    std::error_code ec;
    const bool exists = fs::exists(absolutePath, ec);
    // Either check can set ec; a missing file gives size 0 and is refused below.
    const auto size = exists ? fs::file_size(absolutePath, ec) : 0;
    if (!exists || ec) {
        Error missing(std::string(kMachErrorDomain), kMissingUploadSourceCode,
                      Value::dictionary({{"Message", Value("File to upload doesn't exist")}}));
        // A missing source is reported through the same main-thread path, but is never listed as
        // under way.
        report(operation, [missing](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
            delegate.fileUploadingFailed(missing, folder);
        });
        return;
    }
    // The size read above is passed with the stream, so a file that changes in between is sent
    // with a stale size.
    started(operation, BoxSDK::sharedSDK().filesManager()->uploadFileWithInputStream(
        InputStream::withFileAtPath(absolutePath), size, std::nullopt, builder,
        [self, operation](std::shared_ptr<BoxFile>) {
            self->report(operation, [](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
                delegate.fileUploaded(folder);
            });
        },
        [self, operation](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            self->report(operation, [error](BoxObjectDelegate& delegate, const std::shared_ptr<BoxObject>& folder) {
                delegate.fileUploadingFailed(error, folder);
            });
        }));
}

void BoxObject::boxAPITokensDidRefresh(const Notification& notification) {
    const auto& session = BoxSDK::sharedSDK().OAuth2Session();
    // Only this session's notifications save a token; a session without a refresh token writes
    // nothing.
    if (notification.object != static_cast<const void*>(session.get())) return;
    if (auto token = session->refreshToken()) setRefreshTokenInKeychain(*token);
}

void BoxObject::setRefreshTokenInKeychain(const std::string& token) {
    std::lock_guard lock(keychainMutex_);
    // Only the root has a keychain item; on a child object this returns at once.
    if (!keychain_) return;
    keychain_->setObject(Value(std::string(kKeychainService)), kSecAttrService);
    keychain_->setObject(Value(token), kSecValueData);
}
