/*
 * Builds and holds the process-wide Box client. It reads the default hosts from ServiceSettings,
 * wires the queue manager, the session and the five resource managers at construction, passes
 * later base URL changes on to them, and makes item pickers and the resources bundle on request.
 */
#include "BoxSDK.h"

#include "BoxItemPickerViewController.h"
#include "platform/ApplicationHome.h"
#include "platform/ServiceSettings.h"

using namespace platform;

std::string BoxSDK::defaultAPIBaseURL() { return "https://" + ServiceSettings::string("Box", "APIHost"); }

std::string BoxSDK::defaultUploadBaseURL() { return "https://" + ServiceSettings::string("Box", "UploadHost") + "/api"; }

BoxSDK& BoxSDK::sharedSDK() {
    static BoxSDK* shared = new BoxSDK;  // never destroyed: its parts may be in use while the process ends
    return *shared;
}

BoxSDK::BoxSDK() : APIBaseURL_(defaultAPIBaseURL()) {
    // The queue manager is made first, without a session, because the session's constructor takes
    // it; setOAuth2Session below then links the two back.
    auto queueManager = std::make_shared<BoxParallelAPIQueueManager>();
    queueManager_ = queueManager;
    session_ = std::make_shared<BoxParallelOAuth2Session>("", "", APIBaseURL_, queueManager_);
    queueManager_->setOAuth2Session(session_);
    filesManager_ = std::make_shared<BoxFilesResourceManager>(APIBaseURL_, session_, queueManager_);
    filesManager_->setUploadBaseURL(defaultUploadBaseURL());
    filesManager_->setUploadAPIVersion("2.1");
    foldersManager_ = std::make_shared<BoxFoldersResourceManager>(APIBaseURL_, session_, queueManager_);
    searchManager_ = std::make_shared<BoxSearchResourceManager>(APIBaseURL_, session_, queueManager_);
    usersManager_ = std::make_shared<BoxUsersResourceManager>(APIBaseURL_, session_, queueManager_);
    commentsManager_ = std::make_shared<BoxCommentsResourceManager>(APIBaseURL_, session_, queueManager_);
}

std::string BoxSDK::APIBaseURL() const {
    std::lock_guard lock(mutex_);
    return APIBaseURL_;
}

void BoxSDK::setAPIBaseURL(std::string base) {
    {
        // Only the SDK's own copy is under the mutex. The session and the managers are updated
        // after it is released, each through its own setter, so a reader may briefly see the new
        // base here before the managers have it.
        std::lock_guard lock(mutex_);
        APIBaseURL_ = base;
    }
    session_->setAPIBaseURLString(base);
    filesManager_->setAPIBaseURL(base);
    foldersManager_->setAPIBaseURL(base);
    searchManager_->setAPIBaseURL(base);
    usersManager_->setAPIBaseURL(base);
    commentsManager_->setAPIBaseURL(base);
}

std::shared_ptr<BoxItemPickerViewController> BoxSDK::itemPickerWithRootFolderID(std::string rootFolderID,
                                                                                bool thumbnailsEnabled,
                                                                                std::filesystem::path cachedThumbnailsPath,
                                                                                unsigned selectableObjectType) {
    return BoxItemPickerViewController::create(this, std::move(rootFolderID), thumbnailsEnabled,
                                               std::move(cachedThumbnailsPath), selectableObjectType);
}

std::shared_ptr<BoxItemPickerViewController> BoxSDK::itemPickerWithDelegate(std::weak_ptr<BOXItemPickerDelegate> delegate,
                                                                            unsigned selectableObjectType) {
    // Without an open home there is no caches folder for the thumbnails, so no picker is made.
    if (!platform::ApplicationHome::isOpen()) return nullptr;
    auto picker = itemPickerWithRootFolderID("0", true, platform::ApplicationHome::caches() / "BoxThumbnails",
                                             selectableObjectType);
    picker->setDelegate(std::move(delegate));
    return picker;
}

std::shared_ptr<Bundle> BoxSDK::resourcesBundle() {
    // The lambda runs once, on the first call, so a bundle added later is not picked up; the
    // result, nullptr included, is kept.
    static const std::shared_ptr<Bundle> bundle = []() -> std::shared_ptr<Bundle> {
        // A bundle is a folder: the file lookup of pathForResource does not find it.
        try {
            std::error_code ec;
            const auto path = Bundle::main().bundlePath() / "BoxSDKResources.bundle";
            // With the error_code overload, a missing or unreadable path yields false instead of
            // throwing.
            return std::filesystem::is_directory(path, ec) ? std::make_shared<Bundle>(path) : nullptr;
        } catch (const Exception&) {
            return nullptr;  // no application bundle at all
        }
    }();
    return bundle;
}
