#pragma once

// One Box folder or file as the Box browser sees it. A folder object lists
// its children, creates and deletes child folders, uploads into itself and
// deletes child files; a file object downloads its content to a local path.
// Every operation goes through the shared Box SDK and ends in one final
// call to the delegate, always on the main thread, whatever thread the
// library answers on (the library's "token refused, the request will run
// again" failure, code 20000, is passed on before it). While an
// operation is under way (until its final delegate call has run) it holds a
// BackgroundActivity.
//
// The root object (initWithRoot()) also sets the application's Box client id and
// secret on the shared session (ServiceSettings "Box" ClientID and
// ClientSecret), hands the session the refresh token kept in the keychain
// and writes every new refresh token back there (the item "Quarlo" /
// "box_api_refresh_token"); its observers go with it.
//
// Safety:
// - The delegate is held weakly: a browser that has gone gets no call.
// - A download streams into a private temporary file beside the target and
//   replaces the target only when the whole body arrived; a refused or cut
//   download leaves an older file untouched and no temporary behind.
// - Neither the token nor the client secret is ever logged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KeychainItemWrapper.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

class BoxAPIOperation;
class BoxItem;
class BoxModel;
class BoxObject;

class BoxObjectDelegate {
public:
    virtual ~BoxObjectDelegate() = default;
    virtual void folderContentLoaded(const std::shared_ptr<BoxObject>& folder) = 0;
    virtual void folderContentLoadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void fileContentLoaded(const std::shared_ptr<BoxObject>& file) = 0;
    virtual void fileContentLoadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void fileUploaded(const std::shared_ptr<BoxObject>& folder) = 0;
    virtual void fileUploadingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void fileDeleted(const std::string& name, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void fileDeletingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void folderCreated(const std::shared_ptr<BoxObject>& parent) = 0;
    virtual void folderCreatingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void folderDeleted(const std::string& name, const std::shared_ptr<BoxObject>& sender) = 0;
    virtual void folderDeletingFailed(const platform::Error& error, const std::shared_ptr<BoxObject>& sender) = 0;
};

class BoxObject : public std::enable_shared_from_this<BoxObject> {
public:
    // The keychain item of the refresh token.
    static constexpr std::string_view kKeychainIdentifier = "box_api_refresh_token";
    static constexpr std::string_view kKeychainService = "Quarlo";
    // The error of an upload whose source is missing.
    static constexpr std::string_view kMachErrorDomain = "NSMachErrorDomain";
    static constexpr std::int64_t kMissingUploadSourceCode = 200;

    // The root folder object (the folder id, or "0" for none): see above.
    static std::shared_ptr<BoxObject> initWithRoot(std::optional<std::string> folderID);
    // An object for a child listed by the service (no keychain, no observers).
    static std::shared_ptr<BoxObject> boxObjectFrom(const BoxItem& item);

    BoxObject() = default;
    ~BoxObject();
    BoxObject(const BoxObject&) = delete;
    BoxObject& operator=(const BoxObject&) = delete;

    // Operations (see the header's paragraph; each reports to the delegate).
    void loadFolderContent();
    void createFolder(const std::string& name);
    // By name among the loaded children; an unknown name starts nothing.
    void deleteFolder(const std::string& name);
    void deleteFile(const std::string& name);
    // Only while loaded() is true and only for a file.
    void loadFileContentTo(const std::filesystem::path& absolutePath);
    void uploadFile(const std::filesystem::path& absolutePath);
    // Stops this object's operations under way: none of them reports to
    // the delegate, and their activities end (main thread).
    void cancelOperations();

    // Writes the session's refresh token to the keychain (root object).
    void boxAPITokensDidRefresh(const platform::Notification& notification);
    void setRefreshTokenInKeychain(const std::string& token);

    // Properties. The child models and delegate are the main thread's.
    bool thumbnailExists() const { return false; }
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::optional<platform::Date>& lastModifiedDate() const { return lastModifiedDate_; }
    const std::optional<platform::Date>& clientMtime() const { return clientMtime_; }
    const std::optional<std::string>& path() const { return path_; }
    bool isDirectory() const { return isDirectory_; }
    const std::vector<std::shared_ptr<BoxModel>>& folders() const { return folders_; }
    const std::vector<std::shared_ptr<BoxModel>>& files() const { return files_; }
    const std::string& identity() const { return identity_; }
    const std::string& humanReadableSize() const { return humanReadableSize_; }
    const std::optional<std::string>& root() const { return root_; }
    const std::optional<std::string>& rev() const { return rev_; }
    bool isDeleted() const { return isDeleted_; }
    const std::string& filename() const { return filename_; }
    void setFilename(std::string name) { filename_ = std::move(name); }
    bool loaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    std::shared_ptr<BoxObjectDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<BoxObjectDelegate>& delegate) { delegate_ = delegate; }
    // The refresh-token item (root object only; null elsewhere).
    KeychainItemWrapper* keychain() { return keychain_.get(); }

private:
    // Runs `call` with the delegate on the main thread; a final report
    // also ends the operation's activity.
    void report(std::shared_ptr<struct PendingOperation> pending,
                std::function<void(BoxObjectDelegate&, const std::shared_ptr<BoxObject>&)> call, bool final = true);
    // False for the library's "will be sent again" refusal.
    static bool isFinal(const platform::Error& error);
    // Keeps the library's operation of a pending one, to stop it.
    void started(const std::shared_ptr<struct PendingOperation>& pending,
                 const std::shared_ptr<BoxAPIOperation>& running);

    std::int64_t totalBytes_ = 0;
    std::optional<platform::Date> lastModifiedDate_;
    std::optional<platform::Date> clientMtime_;
    std::optional<std::string> path_;
    bool isDirectory_ = false;
    std::vector<std::shared_ptr<BoxModel>> folders_;
    std::vector<std::shared_ptr<BoxModel>> files_;
    std::string identity_;
    std::string humanReadableSize_;
    std::optional<std::string> root_;
    std::optional<std::string> rev_;
    bool isDeleted_ = false;
    std::string filename_;
    bool loaded_ = false;
    std::weak_ptr<BoxObjectDelegate> delegate_;
    // The operations under way (main thread).
    std::vector<std::shared_ptr<struct PendingOperation>> running_;

    std::mutex keychainMutex_;  // token notifications arrive on the library's thread
    std::unique_ptr<KeychainItemWrapper> keychain_;
    bool observing_ = false;
};
