/*
 * Holds the title, image, enabled flag and integer tag shared by every bar item. Items are meant
 * to be owned by shared_ptr, which lets a subclass get a strong reference to itself.
 */
#pragma once

// An item of a navigation bar, toolbar or tab bar: title, image, enabled.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class UIImage;

// Deriving from enable_shared_from_this lets UIBarButtonItem::tap keep itself alive while its
// action runs.
class UIBarItem : public std::enable_shared_from_this<UIBarItem> {
public:
    virtual ~UIBarItem() = default;

    const std::string& title() const { return title_; }
    // Virtual so a subclass can react when its title changes.
    virtual void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }

private:
    std::string title_;
    std::shared_ptr<UIImage> image_;
    // Items start enabled with tag 0.
    bool enabled_ = true;
    std::int64_t tag_ = 0;
};

}  // namespace platform
