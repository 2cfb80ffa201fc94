#pragma once

// What the item picker keeps beside its table: the date texts of the rows,
// the thumbnails (files under the picker's cache folder, images in memory
// for thumbnails fetched without one) and the thumbnail requests under way.
//
// Thumbnails come from the service's thumbnail call, 64 pixels on a screen
// of scale 2.0, else 32. A thumbnail is written to "<folder>/<item id>" only
// once a whole PNG or JPEG has arrived (a failed or refused request leaves
// nothing behind), and only for an id that is one plain path component. The
// service answers 202 while a thumbnail is being made: the request runs
// again after its "Retry-After" (seconds, held to 1...60; 5 when missing or
// unreadable), at most five times in a row, and never after
// cancelThumbnailOperations() or the helper's end. A request refused for an
// expired token is kept and runs again at retryOperationsAfterTokenRefresh().
//
// Main thread only: the library's completion blocks run on its network
// thread, and the helper moves their work to the main queue, so that its
// collections are only ever touched there.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoxItem.h"
#include "platform/ui/UIImage.h"

class BoxSDK;
class BoxAPIDataOperation;

class BoxItemPickerHelper : public std::enable_shared_from_this<BoxItemPickerHelper> {
public:
    using ImageBlock = std::function<void(std::shared_ptr<platform::UIImage> image)>;
    using NeedsAPICallBlock = std::function<void(bool needsAPICall, std::shared_ptr<platform::UIImage> image)>;

    // The SDK must outlive the helper.
    explicit BoxItemPickerHelper(BoxSDK* SDK);
    ~BoxItemPickerHelper();
    BoxItemPickerHelper(const BoxItemPickerHelper&) = delete;
    BoxItemPickerHelper& operator=(const BoxItemPickerHelper&) = delete;

    BoxSDK* SDK() const { return SDK_; }

    // The item's modification time in the short date and time styles, kept
    // per item for the helper's life ("" without a date).
    std::string dateStringForItem(const BoxItem& item);
    // The name ends in exactly "png", "jpg", "jpeg" or "JPG".
    static bool shouldDiplayThumbnailForItem(const BoxItem& item);
    // A picture of a file at the path gives (false, it); else one in memory
    // gives (false, it); else (true for anything but a folder, the item's
    // icon). The block runs before the call returns.
    void itemNeedsAPICall(const BoxItem& item, const std::filesystem::path& cachePath,
                          const NeedsAPICallBlock& completion);
    // The picture at "<folder>/<item id>", or nullptr.
    std::shared_ptr<platform::UIImage> cachedThumbnailForItem(const BoxItem& item,
                                                             const std::filesystem::path& thumbnailsPath) const;
    // Fetches the thumbnail into the folder (none: kept in memory only) and
    // hands the picture to `refreshed` on the main thread.
    void thumbnailForItem(const std::shared_ptr<BoxItem>& item, const std::optional<std::filesystem::path>& cachePath,
                          ImageBlock refreshed);
    void retryOperationsAfterTokenRefresh();
    // Cancels and forgets every thumbnail request, and the waiting retries.
    void cancelThumbnailOperations();
    void purgeInMemoryCache();
    std::shared_ptr<platform::UIImage> inMemoryCachedThumbnailForItem(const BoxItem& item) const;

    // Tests.
    std::size_t currentOperationCount() const { return currentOperations_.size(); }
    std::size_t failedOperationCount() const { return failedOperationsArguments_.size(); }
    // The wait before the next try of a thumbnail answered 202.
    static double retryDelay(const std::optional<std::string>& retryAfter);
    static constexpr int kMaximumAcceptedRetries = 5;

private:
    struct FailedOperation {
        std::shared_ptr<BoxItem> failedOperationModel;
        ImageBlock failedOperationRefreshedBlock;
        std::optional<std::filesystem::path> failedOperationCachePath;
    };
    void thumbnailArrived(const std::shared_ptr<BoxItem>& item, const std::string& id, std::uint64_t generation,
                          const platform::Data& data, const std::optional<std::filesystem::path>& cachePath,
                          const ImageBlock& refreshed);
    void thumbnailFailed(const std::shared_ptr<BoxItem>& item, const std::string& id, std::uint64_t generation,
                         int status, const std::optional<std::string>& retryAfter,
                         const std::optional<std::filesystem::path>& cachePath, const ImageBlock& refreshed);
    void forgetOperation(const std::string& id, std::uint64_t generation);

    BoxSDK* SDK_;
    std::map<std::string, std::string> datesStringsCache_;
    struct Running {
        std::shared_ptr<BoxAPIDataOperation> operation;
        std::uint64_t generation = 0;
    };
    std::map<std::string, Running> currentOperations_;
    std::map<std::string, std::shared_ptr<platform::UIImage>> inMemoryCache_;
    std::vector<FailedOperation> failedOperationsArguments_;
    // Tries answered 202 in a row, per item.
    std::map<std::string, int> acceptedTries_;
    std::uint64_t nextGeneration_ = 0;
    // Completions of requests started before the last cancel are dropped.
    std::uint64_t cancelledBefore_ = 0;
};
