#pragma once

// The root of the Box client library: one process-wide object (sharedSDK())
// that wires the OAuth 2 session, the queue manager and the five resource
// managers together.
//
// Made in this order: the API base URL ("https://" + the Box API host of
// ServiceSettings, no trailing "/"); a BoxParallelAPIQueueManager without a
// session; a BoxParallelOAuth2Session with no client id or secret, the base
// URL and the queue manager; the queue manager's session; the files manager,
// whose uploads go to "https://" + the Box upload host + "/api" with API
// version "2.1"; then the folders, search, users and comments managers. The
// application sets the client id and secret on the session (and hands it
// the refresh token it kept); the library itself keeps nothing across runs.
//
// It also makes item pickers (BoxItemPickerViewController.h): pickers keep
// a pointer to the SDK, which must outlive them.
//
// The SDK owns everything it makes; the parts hold one another weakly, so
// the SDK must outlive their use (the shared one never goes away).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "BoxCommentsResourceManager.h"
#include "BoxFilesResourceManager.h"
#include "BoxFoldersResourceManager.h"
#include "BoxParallelAPIQueueManager.h"
#include "BoxParallelOAuth2Session.h"
#include "BoxSearchResourceManager.h"
#include "BoxUsersResourceManager.h"
#include "platform/Bundle.h"

class BoxItemPickerViewController;
class BOXItemPickerDelegate;

class BoxSDK {
public:
    // The shared instance, made on first use (thread-safe).
    static BoxSDK& sharedSDK();
    // A separate SDK wired the same way (tests, tools).
    BoxSDK();
    BoxSDK(const BoxSDK&) = delete;
    BoxSDK& operator=(const BoxSDK&) = delete;

    std::string APIBaseURL() const;
    // Passes the base on to the session and the five managers (the files
    // manager's upload base stays).
    void setAPIBaseURL(std::string base);

    const std::shared_ptr<BoxOAuth2Session>& OAuth2Session() const { return session_; }
    const std::shared_ptr<BoxAPIQueueManager>& queueManager() const { return queueManager_; }
    const std::shared_ptr<BoxFilesResourceManager>& filesManager() const { return filesManager_; }
    const std::shared_ptr<BoxFoldersResourceManager>& foldersManager() const { return foldersManager_; }
    const std::shared_ptr<BoxSearchResourceManager>& searchManager() const { return searchManager_; }
    const std::shared_ptr<BoxUsersResourceManager>& usersManager() const { return usersManager_; }
    const std::shared_ptr<BoxCommentsResourceManager>& commentsManager() const { return commentsManager_; }

    // A picker of this SDK (initWithSDK:rootFolderID:thumbnailsEnabled:
    // cachedThumbnailsPath:selectableObjectType:).
    std::shared_ptr<BoxItemPickerViewController> itemPickerWithRootFolderID(std::string rootFolderID,
                                                                            bool thumbnailsEnabled,
                                                                            std::filesystem::path cachedThumbnailsPath,
                                                                            unsigned selectableObjectType);
    // A picker of the root folder "0" with thumbnails, kept in the
    // application's Library/Caches/"BoxThumbnails" (never among the user's
    // documents, so that the picker's purgeCache removes only its own
    // files); nullptr when the application's home is not open.
    std::shared_ptr<BoxItemPickerViewController> itemPickerWithDelegate(std::weak_ptr<BOXItemPickerDelegate> delegate,
                                                                        unsigned selectableObjectType);

    // The library's resources: "BoxSDKResources.bundle" in the main bundle,
    // loaded once; none when it is missing.
    static std::shared_ptr<platform::Bundle> resourcesBundle();

    // The defaults the SDK starts with, from ServiceSettings.
    static std::string defaultAPIBaseURL();
    static std::string defaultUploadBaseURL();

private:
    mutable std::mutex mutex_;
    std::string APIBaseURL_;
    std::shared_ptr<BoxAPIQueueManager> queueManager_;
    std::shared_ptr<BoxOAuth2Session> session_;
    std::shared_ptr<BoxFilesResourceManager> filesManager_;
    std::shared_ptr<BoxFoldersResourceManager> foldersManager_;
    std::shared_ptr<BoxSearchResourceManager> searchManager_;
    std::shared_ptr<BoxUsersResourceManager> usersManager_;
    std::shared_ptr<BoxCommentsResourceManager> commentsManager_;
};
