#pragma once

// A row of the item picker: the item's icon, or its thumbnail once one is
// at hand (from the picker's cache folder, memory, or fetched for image
// files while thumbnails are on).

#include <filesystem>
#include <memory>

#include "BoxItem.h"
#include "BoxItemPickerHelper.h"
#include "platform/ui/UITableViewCell.h"

class BOXItemPickerTableViewCell : public platform::UITableViewCell {
public:
    BOXItemPickerTableViewCell(platform::UITableViewCellStyle style, std::string reuseIdentifier);

    std::shared_ptr<BoxItemPickerHelper> helper() const { return helper_; }
    void setHelper(std::shared_ptr<BoxItemPickerHelper> helper) { helper_ = std::move(helper); }
    const std::shared_ptr<BoxItem>& item() const { return item_; }
    // A new item (not nullptr, not the one shown) is shown with its picture.
    void setItem(std::shared_ptr<BoxItem> item);
    const std::filesystem::path& cachePath() const { return cachePath_; }
    void setCachePath(std::filesystem::path path) { cachePath_ = std::move(path); }
    bool showThumbnails() const { return showThumbnails_; }
    void setShowThumbnails(bool on) { showThumbnails_ = on; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

private:
    void renderThumbnail();

    std::shared_ptr<BoxItemPickerHelper> helper_;
    std::shared_ptr<BoxItem> item_;
    std::filesystem::path cachePath_;
    bool showThumbnails_ = false;
    bool enabled_ = true;
};
