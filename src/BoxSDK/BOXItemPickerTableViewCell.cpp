/*
 * Shows a picker row's picture. setItem takes a new item and redraws only when the model changes
 * or the view has no image. renderThumbnail first asks the helper for what it has at hand,
 * possibly a file under the cache folder, and sets that image. When the helper says a fetch is
 * needed, thumbnails are on and the item qualifies, it asks for a thumbnail later; that callback
 * holds the cell weakly, so a freed or reused cell drops the late image.
 */
#include "BOXItemPickerTableViewCell.h"

#include "UIImageBoxAdditions.h"
#include "platform/ui/UIImageView.h"

using namespace platform;

BOXItemPickerTableViewCell::BOXItemPickerTableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {}

void BOXItemPickerTableViewCell::setItem(std::shared_ptr<BoxItem> item) {
    if (!item || item == item_) return;
    // Both IDs must be present and equal, so a fresh copy of the same file keeps its picture
    // unless the view has none.
    const bool sameModel = item_ && item_->modelID() && item_->modelID() == item->modelID();
    item_ = std::move(item);
    if (!sameModel || !imageView()->image()) renderThumbnail();
}

void BOXItemPickerTableViewCell::renderThumbnail() {
    if (!helper_ || !item_) return;
    const auto id = item_->modelID().value_or("");
    std::filesystem::path file;
    // Only an id that is a single path component names a cache file, so it cannot point outside
    // cachePath_.
    if (!cachePath_.empty() && !id.empty() && id.find('/') == std::string::npos && id != "." && id != "..")
        file = cachePath_ / id;
    bool needsFetch = false;
    // needsFetch is read right after this call, so the code relies on the callback running before
    // itemNeedsAPICall returns.
    helper_->itemNeedsAPICall(*item_, file, [&](bool needs, std::shared_ptr<UIImage> image) {
        needsFetch = needs;
        imageView()->setImage(imageWith2XScaleIfRetina(image));
    });
    if (!needsFetch || !showThumbnails_ || !BoxItemPickerHelper::shouldDiplayThumbnailForItem(*item_)) return;
    auto weak = std::weak_ptr<BOXItemPickerTableViewCell>(sharedAs<BOXItemPickerTableViewCell>());
    helper_->thumbnailForItem(item_, cachePath_.empty() ? std::nullopt : std::optional(cachePath_),
                              [weak, id](std::shared_ptr<UIImage> image) {
                                  auto cell = weak.lock();
                                  // The row may show another item by now.
                                  if (!cell || !cell->item_ || cell->item_->modelID().value_or("") != id) return;
                                  cell->imageView()->setImage(imageWith2XScaleIfRetina(image));
                              });
}
