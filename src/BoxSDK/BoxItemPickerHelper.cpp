/*
 * Supplies the item picker with dates and thumbnails. itemNeedsAPICall answers at once from the
 * disk file, the memory cache or the item's icon. thumbnailForItem then fetches a thumbnail,
 * tracked per id with a generation number. Results hop to the main queue and are checked against
 * that generation and the last cancellation. They are then saved to disk or memory and passed to
 * the refresh block. A 202 reply is retried later up to a limit, and a 401 is parked until
 * retryOperationsAfterTokenRefresh; callbacks reach the helper only through a weak pointer.
 */
#include "BoxItemPickerHelper.h"

#include <algorithm>
#include <charconv>

#include "BoxAPIDataOperation.h"
#include "BoxFolder.h"
#include "BoxItemBoxAdditions.h"
#include "BoxSDK.h"
#include "platform/ApplicationHome.h"
#include "platform/DateFormatter.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/OutputStream.h"
#include "platform/RunLoop.h"
#include "platform/Text.h"
#include "platform/ui/UIScreen.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Tags delayed retries so cancelThumbnailOperations removes only these from the main run loop.
constexpr const char* kRetryName = "BoxItemPickerHelper.retry";

// An id that names one file inside the cache folder and nothing else.
bool isPlainComponent(const std::string& id) {
    // The length 3 puts the NUL byte in the rejected set. Rejecting it, both separators, "." and
    // ".." keeps folder / id inside that folder.
    return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> plainID(const BoxItem& item) {
    auto id = item.modelID();
    if (!id || !isPlainComponent(*id)) return std::nullopt;
    return id;
}

// The picture of a file, when it holds PNG or JPEG bytes.
std::shared_ptr<UIImage> pictureAt(const fs::path& path) {
    auto bytes = files::readFile(path);
    return bytes ? UIImage::imageWithData(*bytes, 1.0, "thumbnail") : nullptr;
}

}  // namespace

BoxItemPickerHelper::BoxItemPickerHelper(BoxSDK* SDK) : SDK_(SDK) {}

// Queued blocks hold weak pointers that stop locking once the last owner is gone, so only run-loop
// performs and running fetches need cancelling.
BoxItemPickerHelper::~BoxItemPickerHelper() {
    RunLoop::main().cancelPerforms(this);
    for (auto& [id, running] : currentOperations_) running.operation->cancel();
}

// The first text computed for an id, even an empty one, is returned on every later call. Items
// without an id are formatted anew each time.
std::string BoxItemPickerHelper::dateStringForItem(const BoxItem& item) {
    const std::string key = item.modelID().value_or("");
    if (auto found = datesStringsCache_.find(key); found != datesStringsCache_.end()) return found->second;
    auto modified = item.modifiedAt();
    std::string text = modified
                           ? DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Short).string(*modified)
                           : std::string();
    if (!key.empty()) datesStringsCache_[key] = text;
    return text;
}

// The check is case-sensitive: "a.JPG" passes, while "a.PNG" and "a.JPEG" do not.
bool BoxItemPickerHelper::shouldDiplayThumbnailForItem(const BoxItem& item) {
    const std::string name = item.name().value_or("");
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = name.substr(dot + 1);
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "JPG";
}

// Order matters: the disk file first, then the memory cache, else the icon. The flag true, meaning
// a fetch is worth starting, is given only for non-folders. A disk file that does not decode falls
// through to the later sources.
void BoxItemPickerHelper::itemNeedsAPICall(const BoxItem& item, const fs::path& cachePath,
                                           const NeedsAPICallBlock& completion) {
    if (!completion) return;
    std::error_code ec;
    if (!cachePath.empty() && fs::is_regular_file(cachePath, ec)) {
        if (auto picture = pictureAt(cachePath)) return completion(false, picture);
    }
    if (auto image = inMemoryCachedThumbnailForItem(item)) return completion(false, image);
    const bool folder = dynamic_cast<const BoxFolder*>(&item) != nullptr || item.type() == "folder";
    completion(!folder, icon(item));
}

std::shared_ptr<UIImage> BoxItemPickerHelper::cachedThumbnailForItem(const BoxItem& item,
                                                                      const fs::path& thumbnailsPath) const {
    auto id = plainID(item);
    return id ? pictureAt(thumbnailsPath / *id) : nullptr;
}

std::shared_ptr<UIImage> BoxItemPickerHelper::inMemoryCachedThumbnailForItem(const BoxItem& item) const {
    auto found = inMemoryCache_.find(item.modelID().value_or(""));
    return found == inMemoryCache_.end() ? nullptr : found->second;
}

// Examples: no header, "", or "soon" give 5; " 7 " gives 7; "0" and "-3" give 1; "120", or a
// number too long for long long, gives 60.
double BoxItemPickerHelper::retryDelay(const std::optional<std::string>& retryAfter) {
    if (!retryAfter) return 5;
    const std::string_view text = trimASCIIWhitespace(*retryAfter);
    long long seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        // A number too large to read waits the longest; anything else (a
        // date, words) the default.
        return error == std::errc::result_out_of_range ? 60 : 5;
    }
    return static_cast<double>(std::clamp<long long>(seconds, 1, 60));
}

void BoxItemPickerHelper::thumbnailForItem(const std::shared_ptr<BoxItem>& item,
                                           const std::optional<fs::path>& cachePath, ImageBlock refreshed) {
    if (!item || SDK_ == nullptr) return;
    auto id = plainID(*item);
    if (!id) return;
    if (auto running = currentOperations_.find(*id); running != currentOperations_.end())
        running->second.operation->cancel();
    // Only a scale of exactly 2.0 asks for size 64; scales 1.0 and 3.0 both ask for 32.
    const int size = UIScreen::mainScreen().scale() == 2.0 ? 64 : 32;
    const std::uint64_t generation = ++nextGeneration_;
    auto stream = OutputStream::toMemory();
    std::weak_ptr<BoxItemPickerHelper> weak = weak_from_this();
    auto operation = SDK_->filesManager()->thumbnailForFileWithID(
        *id, stream, size,
        [weak, item, id = *id, generation, stream, cachePath, refreshed](const std::string&, std::int64_t) {
            DispatchQueue::main().async([=] {
                if (auto self = weak.lock())
                    self->thumbnailArrived(item, id, generation, stream->dataWrittenToMemory(), cachePath, refreshed);
            });
        },
        [weak, item, id = *id, generation, cachePath, refreshed](const URLRequest&, const HTTPURLResponse* response,
                                                                 const Error&) {
            // Only copied values enter the queued block. With no response the status is 0, which
            // thumbnailFailed drops.
            const int status = response ? response->statusCode() : 0;
            std::optional<std::string> retryAfter = response ? response->valueForHTTPHeaderField("Retry-After") : std::nullopt;
            DispatchQueue::main().async([=] {
                if (auto self = weak.lock())
                    self->thumbnailFailed(item, id, generation, status, retryAfter, cachePath, refreshed);
            });
        });
    // The generation lets forgetOperation tell this entry apart from a replaced fetch that reports
    // late.
    if (operation) currentOperations_[*id] = Running{operation, generation};
}

// Example: fetch 3 for an id is replaced by fetch 4. When fetch 3 reports, the entry holds 4 and
// stays.
void BoxItemPickerHelper::forgetOperation(const std::string& id, std::uint64_t generation) {
    auto running = currentOperations_.find(id);
    if (running != currentOperations_.end() && running->second.generation == generation) currentOperations_.erase(running);
}

void BoxItemPickerHelper::thumbnailArrived(const std::shared_ptr<BoxItem>& item, const std::string& id,
                                           std::uint64_t generation, const Data& data,
                                           const std::optional<fs::path>& cachePath, const ImageBlock& refreshed) {
    forgetOperation(id, generation);
    // Drops results of fetches started before the last cancelThumbnailOperations, even if they
    // were already queued.
    if (generation <= cancelledBefore_) return;
    acceptedTries_.erase(id);
    auto image = UIImage::imageWithData(data, 1.0, "thumbnail");
    if (!image) return;  // no picture: nothing is kept
    // With a cache folder the picture goes to disk only, and if writing fails, refreshed is not
    // called. Without a cache folder the picture is kept in memory.
    if (cachePath) {
        std::error_code ec;
        fs::create_directories(*cachePath, ec);
        if (!files::writeAtomically(*cachePath / id, std::span<const std::uint8_t>(data.data(), data.size()))) return;
    } else {
        inMemoryCache_[id] = image;
    }
    if (refreshed) refreshed(image);
}

void BoxItemPickerHelper::thumbnailFailed(const std::shared_ptr<BoxItem>& item, const std::string& id,
                                          std::uint64_t generation, int status,
                                          const std::optional<std::string>& retryAfter,
                                          const std::optional<fs::path>& cachePath, const ImageBlock& refreshed) {
    forgetOperation(id, generation);
    if (generation <= cancelledBefore_) return;
    // The count grows per id until a success or a cancellation resets it. Past
    // kMaximumAcceptedRetries, the count is cleared and no retry is scheduled.
    if (status == 202) {
        // Not made yet: ask again later, a few times.
        if (++acceptedTries_[id] > kMaximumAcceptedRetries) {
            acceptedTries_.erase(id);
            return;
        }
        std::weak_ptr<BoxItemPickerHelper> weak = weak_from_this();
        // Re-enters thumbnailForItem with the same arguments, tagged so that cancellation and the
        // destructor can remove it.
        RunLoop::main().performAfter(retryDelay(retryAfter), this, kRetryName, [weak, item, cachePath, refreshed] {
            if (auto self = weak.lock()) self->thumbnailForItem(item, cachePath, refreshed);
        });
    } else if (status == 401) {
        failedOperationsArguments_.push_back({item, refreshed, cachePath});
    }
}

void BoxItemPickerHelper::retryOperationsAfterTokenRefresh() {
    // Moving the list out first means restarted fetches that fail again land in a fresh list.
    // clear() then makes the moved-from vector surely empty.
    auto failed = std::move(failedOperationsArguments_);
    failedOperationsArguments_.clear();
    for (auto& entry : failed)
        thumbnailForItem(entry.failedOperationModel, entry.failedOperationCachePath, entry.failedOperationRefreshedBlock);
}

// Raising cancelledBefore_ to the latest generation voids results already queued. Parked 401
// entries and both caches are kept.
void BoxItemPickerHelper::cancelThumbnailOperations() {
    RunLoop::main().cancelPerforms(this, kRetryName);
    for (auto& [id, running] : currentOperations_) running.operation->cancel();
    currentOperations_.clear();
    acceptedTries_.clear();
    cancelledBefore_ = nextGeneration_;
}

// Disk files and cached date strings are left in place.
void BoxItemPickerHelper::purgeInMemoryCache() { inMemoryCache_.clear(); }
