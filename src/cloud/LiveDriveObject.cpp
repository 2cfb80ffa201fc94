/*
 * Loads OneDrive folder listings into a tree of LiveDriveObject items. loadFolderContent lists a
 * folder and then walks its subfolders depth first, one request at a time: each child is given
 * this item as its delegate, so a child's finished tree calls back into loadFolderContent, which
 * picks the next incomplete child. Requests are kept in running_ and matched back by their
 * userState tag in liveOperationSucceeded and liveOperationFailed. cancelling_ is set during
 * cancelLoading so failures caused by cancelling are not reported.
 */
#include "LiveDriveObject.h"

#include "LiveSDK/LiveDownloadOperation.h"
#include "platform/Log.h"

using namespace platform;

namespace {

constexpr const char* kLoadFolderContent = "load-folder-content";
constexpr const char* kReloadFolderContent = "reload-folder-content";
constexpr const char* kLoadFileContent = "load-file-content";

// A missing or non-text entry gives an empty string, which isUsableObjectId then refuses.
std::string stringOf(const Value* value) { return value && value->isString() ? value->asString() : std::string(); }

}  // namespace

bool LiveDriveObject::isUsableObjectId(const std::string& id) {
    // ".." is refused anywhere in the id, so "a..b" is left out too.
    if (id.empty() || id.find("..") != std::string::npos) return false;
    for (char c : id)
        if (c == '/' || c == '?' || c == '#' || c == ':' || c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    return true;
}

bool LiveDriveObject::hasFullFolderTree() const {
    // Files do not matter: an unlisted folder is incomplete, and a listed one is complete when
    // every subfolder is, so a listing with no subfolders is complete at once.
    if (!folders_) return false;
    for (const auto& folder : *folders_)
        if (!folder->hasFullFolderTree()) return false;
    return true;
}

void LiveDriveObject::loadFolderContent() {
    if (!isFolder()) return;
    // The first call only lists; the reply handler calls loadFolderContent again to start the
    // walk. Without a client nothing is requested and nothing reports.
    if (!folders_) {
        if (liveClient_) running_.push_back(liveClient_->getWithPath(filesPath(), weak_from_this(), Value(kLoadFolderContent)));
        return;
    }
    for (const auto& folder : *folders_) {
        // Only the first incomplete subfolder is started; its fullFolderTreeLoaded comes back to
        // this item, whose override calls loadFolderContent again. Example: subfolders A
        // (complete) and B (unlisted): B is loaded, then the next call finds both complete.
        if (!folder->hasFullFolderTree()) {
            folder->loadFolderContent();
            return;
        }
    }
    // Reached once every subfolder is complete, including when there are none.
    if (auto d = delegate()) d->fullFolderTreeLoaded(*this);
}

void LiveDriveObject::reloadFolderContent() {
    if (!isFolder() || !liveClient_) return;
    // A reload replaces the lists but does not walk into the subfolders.
    running_.push_back(liveClient_->getWithPath(filesPath(), weak_from_this(), Value(kReloadFolderContent)));
}

void LiveDriveObject::loadFileContent() {
    // Content already held is not fetched again.
    if (!isFile() || data_ || !liveClient_) return;
    running_.push_back(liveClient_->downloadFromPath(downloadPath(), weak_from_this(), Value(kLoadFileContent)));
}

void LiveDriveObject::takeListing(const Value& reply) {
    Items folders, files;
    const Value* entries = reply.get("data");
    if (entries && entries->isArray()) {
        for (const Value& entry : entries->asArray()) {
            std::string id = stringOf(entry.get("id"));
            std::string type = stringOf(entry.get("type"));
            // Entries of any other type are skipped without a log.
            if (type != "folder" && type != "album" && type != "file") continue;
            if (!isUsableObjectId(id)) {
                log("OneDrive: left out a listing entry whose id cannot name an item: \"{}\"", id);
                continue;
            }
            auto item = std::make_shared<LiveDriveObject>();
            item->setObjectId(id);
            item->setName(stringOf(entry.get("name")));
            item->setType(type);
            // shared_from_this requires this item to be owned by a shared_ptr.
            item->setParent(shared_from_this());
            item->setDelegate(weak_from_this());
            item->setLiveClient(liveClient_);
            (item->isFolder() ? folders : files).push_back(std::move(item));
        }
    }
    // A reply without a "data" array leaves both lists empty, which still counts as listed.
    folders_ = std::move(folders);
    files_ = std::move(files);
}

void LiveDriveObject::cancelLoading() {
    // Cancelling may release the last owner of this item, so it is kept alive until the loop ends.
    auto keep = shared_from_this();
    // running_ is emptied before cancel() so callbacks that erase from it find nothing;
    // cancelling_ makes liveOperationFailed return before reporting.
    auto running = std::move(running_);
    running_.clear();
    cancelling_ = true;
    for (const auto& operation : running) operation->cancel();
    cancelling_ = false;
    // Children's requests are cancelled too, down the whole listed tree.
    for (const auto* items : {&folders_, &files_})
        if (*items)
            for (const auto& item : **items) item->cancelLoading();
}

void LiveDriveObject::liveOperationSucceeded(LiveOperation& operation) {
    auto keep = shared_from_this();
    // The finished request leaves running_ whatever its tag.
    std::erase_if(running_, [&](const auto& running) { return running.get() == &operation; });
    const std::string tag = operation.userState().toString();
    if (tag == kLoadFolderContent) {
        takeListing(operation.result().value_or(Value()));
        if (auto d = delegate()) d->folderContentLoaded(*this);
        // Carries on the walk into the new listing's subfolders.
        loadFolderContent();
    } else if (tag == kReloadFolderContent) {
        takeListing(operation.result().value_or(Value()));
        if (auto d = delegate()) d->folderContentReloaded(*this);
    } else if (tag == kLoadFileContent) {
        // Only a download operation carries data; any other operation leaves data_ as it was.
        if (auto* download = dynamic_cast<LiveDownloadOperation*>(&operation)) data_ = download->data();
        if (auto d = delegate()) d->fileContentLoaded(*this);
    }
}

void LiveDriveObject::liveOperationFailed(const Error& error, LiveOperation& operation) {
    auto keep = shared_from_this();
    std::erase_if(running_, [&](const auto& running) { return running.get() == &operation; });
    if (cancelling_) return;  // stopped on purpose: nobody waits for it
    const std::string tag = operation.userState().toString();
    auto d = delegate();
    if (!d) return;
    // A tag that matches none of the three is dropped.
    if (tag == kLoadFolderContent) d->folderContentLoadingFailed(error, *this);
    else if (tag == kReloadFolderContent) d->folderContentReloadingFailed(error, *this);
    else if (tag == kLoadFileContent) d->fileContentLoadingFailed(error, *this);
}

// The sender stays the folder that failed, so the top delegate can name it.
void LiveDriveObject::folderContentLoadingFailed(const Error& error, LiveDriveObject& sender) {
    if (auto d = delegate()) d->folderContentLoadingFailed(error, sender);
}

void LiveDriveObject::folderContentReloaded(LiveDriveObject&) {
    // A child's reload reaches this item's delegate as this item's folderContentLoaded, with this
    // item as sender.
    if (auto d = delegate()) d->folderContentLoaded(*this);
}

void LiveDriveObject::folderContentReloadingFailed(const Error& error, LiveDriveObject& sender) {
    if (auto d = delegate()) d->folderContentReloadingFailed(error, sender);
}
