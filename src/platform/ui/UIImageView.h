/*
 * Holds an optional image for display; both constructors turn user interaction off for the new
 * view.
 */
#pragma once

// A view that shows an image.

#include <memory>

#include "UIView.h"

namespace platform {

class UIImage;

class UIImageView : public UIView {
public:
    UIImageView() { setUserInteractionEnabled(false); }
    explicit UIImageView(std::shared_ptr<UIImage> image) : image_(std::move(image)) { setUserInteractionEnabled(false); }

    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }

private:
    // May be null; setImage takes null to clear the image.
    std::shared_ptr<UIImage> image_;
};

}  // namespace platform
