#pragma once

// One Dropbox file or folder as the Dropbox browser sees it, over the
// Dropbox library's REST client (DBRestClient). A folder object lists its
// children (folders and files, in the listing's order); the browser sends
// its other operations (folder creation, upload, download, deletion)
// through the listed folder's object too, whose client reports them all.
// Each result goes to the object's delegate (DropboxObjectDelegate).
//
// The root object (initWithRoot()) also sets up the Dropbox session of the
// process: it checks the configuration (app key, app secret, root, the URL
// scheme of the sign-in return) and shows "Error Configuring Session" for
// the first thing amiss, installs a new shared DBSession made from the
// "Dropbox" settings AppKey, AppSecret and Root whatever the check said, and
// becomes the session's delegate (a 401 turns into authorizationFailed()).
// The bundle ships the URL scheme "db-APP_KEY"; the root object declares
// "db-" + the configured app key in its place, the scheme the session's
// link and the check read.
//
// The process-wide count of running Dropbox requests (the library reports
// them through its class-wide network-activity delegate, which the root
// object installs) drives the application's network-activity indicator:
// on while a request runs, off when the last one ended; a stop without a
// start (a login page that failed before it started) never takes the count
// below zero.
//
// While an operation of an object runs (until its result has been handed
// to the delegate) the object holds a BackgroundActivity.
//
// Safety and soundness:
// - The delegate is held weakly (a screen and its folder object would
//   otherwise keep each other alive).
// - An object makes its REST client anew when the one it has no longer
//   serves the shared session's linked user (unlinked, another account
//   linked, another session installed), so that operations after a new
//   link are sent rather than refused.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dropbox/DBMetadata.h"
#include "dropbox/DBRequest.h"
#include "dropbox/DBRestClient.h"
#include "dropbox/DBSession.h"
#include "platform/BackgroundActivity.h"
#include "platform/Error.h"
#include "platform/Value.h"

class DropboxObject;

class DropboxObjectDelegate {
public:
    virtual ~DropboxObjectDelegate() = default;
    virtual void folderContentLoaded(const std::shared_ptr<DropboxObject>& folder) = 0;
    virtual void folderContentLoadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void fileContentLoaded(const std::shared_ptr<DropboxObject>& folder) = 0;
    virtual void fileContentLoadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void fileUploaded(const std::shared_ptr<DropboxObject>& file) = 0;
    virtual void fileUploadingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void fileDeleted(const std::string& path, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void fileDeletingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void folderCreated(const std::shared_ptr<DropboxObject>& folder) = 0;
    virtual void folderCreatingFailed(const platform::Error& error, const std::shared_ptr<DropboxObject>& sender) = 0;
    virtual void authorizationFailed(DBSession& session, const std::string& userId) = 0;
};

class DropboxObject : public DBRestClientDelegate,
                      public DBSessionDelegate,
                      public std::enable_shared_from_this<DropboxObject> {
public:
    // The placeholder the bundle ships as the sign-in return's scheme.
    static constexpr std::string_view kShippedURLScheme = "db-APP_KEY";

    // The root folder "/" after the session set-up (see above); `root` is
    // the part of Dropbox the session addresses ("dropbox": all of it).
    static std::shared_ptr<DropboxObject> initWithRoot(const std::string& root);
    // An object with every field of the record.
    static std::shared_ptr<DropboxObject> dropboxObjectFrom(const DBMetadata& metadata);
    // The first configuration problem (the text of the alert), or nothing.
    static std::optional<std::string> configurationProblem(const std::string& appKey, const std::string& appSecret,
                                                           const std::string& root);
    // Replaces the shipped scheme in the main bundle's URL types by
    // "db-" + the app key.
    static void declareURLScheme(const std::string& appKey);
    // The running requests that the network-activity indicator follows.
    static std::uint32_t networkActivityCount();

    DropboxObject() = default;
    ~DropboxObject() override;
    DropboxObject(const DropboxObject&) = delete;
    DropboxObject& operator=(const DropboxObject&) = delete;

    // load and loadFolderContent: the listing of path().
    void load() { loadFolderContent(); }
    void loadFolderContent();
    // True while a listing of this object runs.
    bool isListing() const { return listing_; }
    // Stops every request of this object: none of them reports, and their
    // activities end.
    void cancelRequests();
    // A loaded file object's content into the local path (nothing for a
    // file that is not loaded, or for a folder).
    void loadFileContentTo(const std::string& localPath);
    // The browser's operations, through this (folder) object's client.
    void createFolderAtPath(const std::string& path);
    void uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath);
    void loadFile(const std::string& remotePath, const std::string& localPath);
    void deletePath(const std::string& path);

    // The record's fields.
    bool thumbnailExists() const { return thumbnailExists_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::optional<platform::Date>& lastModifiedDate() const { return lastModifiedDate_; }
    const std::optional<platform::Date>& clientMtime() const { return clientMtime_; }
    const std::string& path() const { return path_; }
    bool isDirectory() const { return isDirectory_; }
    const std::string& humanReadableSize() const { return humanReadableSize_; }
    const std::string& root() const { return root_; }
    const std::string& icon() const { return icon_; }
    const std::string& rev() const { return rev_; }
    bool isDeleted() const { return isDeleted_; }
    const std::string& filename() const { return filename_; }
    const std::string& identity() const { return identity_; }
    const std::vector<std::shared_ptr<DropboxObject>>& folders() const { return folders_; }
    const std::vector<std::shared_ptr<DropboxObject>>& files() const { return files_; }
    bool loaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    const std::shared_ptr<DBRestClient>& dbClient() const { return dbClient_; }
    std::shared_ptr<DropboxObjectDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DropboxObjectDelegate>& delegate) { delegate_ = delegate; }

    // DBRestClientDelegate.
    bool loadedMetadata(DBRestClient& client, const Metadata& metadata) override;
    bool loadMetadataFailedWithError(DBRestClient& client, const platform::Error& error) override;
    bool loadedFile(DBRestClient& client, const std::string& destPath) override;
    bool loadFileFailedWithError(DBRestClient& client, const platform::Error& error) override;
    bool uploadedFile(DBRestClient& client, const std::string& destPath, const std::string& srcPath,
                      const Metadata& metadata) override;
    bool uploadFileFailedWithError(DBRestClient& client, const platform::Error& error) override;
    bool createdFolder(DBRestClient& client, const Metadata& metadata) override;
    bool createFolderFailedWithError(DBRestClient& client, const platform::Error& error) override;
    bool deletedPath(DBRestClient& client, const std::string& path) override;
    bool deletePathFailedWithError(DBRestClient& client, const platform::Error& error) override;

    // DBSessionDelegate.
    void sessionDidReceiveAuthorizationFailure(DBSession& session, const std::string& userId) override;

private:
    // The client, made (anew) when it does not serve the shared session's
    // linked user.
    DBRestClient& client();
    void copyFields(const DBMetadata& metadata);
    // An operation starts and ends (its activity).
    void begin(std::string_view what);
    void end();

    bool thumbnailExists_ = false;
    std::int64_t totalBytes_ = 0;
    std::optional<platform::Date> lastModifiedDate_;
    std::optional<platform::Date> clientMtime_;
    std::string path_;
    bool isDirectory_ = false;
    std::string humanReadableSize_;
    std::string root_;
    std::string icon_;
    std::string rev_;
    bool isDeleted_ = false;
    std::string filename_;
    std::string identity_;
    std::vector<std::shared_ptr<DropboxObject>> folders_;
    std::vector<std::shared_ptr<DropboxObject>> files_;
    bool loaded_ = false;
    bool listing_ = false;
    std::shared_ptr<DBRestClient> dbClient_;
    std::weak_ptr<DropboxObjectDelegate> delegate_;
    std::vector<std::unique_ptr<platform::BackgroundActivity>> activities_;
};
