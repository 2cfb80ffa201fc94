#pragma once

// One OneDrive file or folder of the OneDrive browser, named by its API path
// (objectId: "me/skydrive" for the root, else the "id" of a listing), with
// the folders and files beneath it once listed.
//
// A folder loads its whole folder tree: loadFolderContent lists the folder
// (GET <objectId>/files), then walks its subfolders depth first, one request
// at a time, and tells its delegate fullFolderTreeLoaded once every folder
// beneath it is listed. Each item is the loader delegate of its children:
// a child's finished tree moves the walk on, failures go up unchanged, and
// a child's reload reaches the delegate as this item's folderContentLoaded.
// reloadFolderContent lists the folder again (new items, no walk).
//
// Safety: a listing entry's "id" becomes an API path, and the library sends
// the bearer token to a full URL as it is; so an entry whose id is empty, a
// full URL, or holds "/", "?", "#", ".." or blanks is left out (logged).
// Items hold their delegates, parents and each other's operations weakly.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LiveSDK/LiveConnectClient.h"
#include "platform/Error.h"
#include "platform/Value.h"

class LiveDriveObject;

class LiveDriveContentLoaderDelegate {
public:
    virtual ~LiveDriveContentLoaderDelegate() = default;
    virtual void folderContentLoaded(LiveDriveObject& sender) = 0;
    virtual void fullFolderTreeLoaded(LiveDriveObject& sender) = 0;
    virtual void folderContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) = 0;
    virtual void fileContentLoaded(LiveDriveObject& sender) = 0;
    virtual void fileContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) = 0;
    virtual void folderContentReloaded(LiveDriveObject& sender) = 0;
    virtual void folderContentReloadingFailed(const platform::Error& error, LiveDriveObject& sender) = 0;
};

class LiveDriveObject : public LiveOperationDelegate,
                        public LiveDriveContentLoaderDelegate,
                        public std::enable_shared_from_this<LiveDriveObject> {
public:
    using Items = std::vector<std::shared_ptr<LiveDriveObject>>;

    LiveDriveObject() = default;

    const std::string& objectId() const { return objectId_; }
    void setObjectId(std::string id) { objectId_ = std::move(id); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& type() const { return type_; }
    void setType(std::string type) { type_ = std::move(type); }
    // Nothing while the folder has not been listed.
    const std::optional<Items>& folders() const { return folders_; }
    void setFolders(std::optional<Items> folders) { folders_ = std::move(folders); }
    const std::optional<Items>& files() const { return files_; }
    void setFiles(std::optional<Items> files) { files_ = std::move(files); }
    const std::optional<platform::Data>& data() const { return data_; }
    void setData(std::optional<platform::Data> data) { data_ = std::move(data); }
    std::shared_ptr<LiveDriveObject> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<LiveDriveObject>& parent) { parent_ = parent; }
    const std::shared_ptr<LiveConnectClient>& liveClient() const { return liveClient_; }
    void setLiveClient(std::shared_ptr<LiveConnectClient> client) { liveClient_ = std::move(client); }
    std::shared_ptr<LiveDriveContentLoaderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LiveDriveContentLoaderDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isFolder() const { return type_ == "folder" || type_ == "album"; }
    bool isFile() const { return type_ == "file"; }
    std::string filesPath() const { return objectId_ + "/files"; }
    std::string downloadPath() const { return objectId_ + "/file?type=normal"; }
    bool hasFullFolderTree() const;

    // Whether a listing's "id" may become an API path.
    static bool isUsableObjectId(const std::string& id);

    void loadFolderContent();
    void reloadFolderContent();
    void loadFileContent();
    // Stops the requests of this object and of the folders below it that
    // are under way: none of them reports.
    void cancelLoading();

    void liveOperationSucceeded(LiveOperation& operation) override;
    void liveOperationFailed(const platform::Error& error, LiveOperation& operation) override;

    void folderContentLoaded(LiveDriveObject& sender) override {}
    void fullFolderTreeLoaded(LiveDriveObject& sender) override { loadFolderContent(); }
    void folderContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) override;
    void fileContentLoaded(LiveDriveObject& sender) override {}
    void fileContentLoadingFailed(const platform::Error& error, LiveDriveObject& sender) override {}
    void folderContentReloaded(LiveDriveObject& sender) override;
    void folderContentReloadingFailed(const platform::Error& error, LiveDriveObject& sender) override;

private:
    // Builds folders and files from a listing reply.
    void takeListing(const platform::Value& reply);

    std::string objectId_;
    std::string name_;
    std::string type_;
    std::optional<Items> folders_;
    std::optional<Items> files_;
    std::optional<platform::Data> data_;
    std::weak_ptr<LiveDriveObject> parent_;
    std::shared_ptr<LiveConnectClient> liveClient_;
    std::weak_ptr<LiveDriveContentLoaderDelegate> delegate_;
    // The requests under way (a listing, a file's content).
    std::vector<std::shared_ptr<LiveOperation>> running_;
    bool cancelling_ = false;
};
