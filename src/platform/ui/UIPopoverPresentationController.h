#pragma once

// Where a screen presented in a popover hangs from: a bar button item, or a
// rectangle in a view.

#include <memory>

#include "Geometry.h"

namespace platform {

class UIBarButtonItem;
class UIView;

inline constexpr unsigned UIPopoverArrowDirectionUp = 1u << 0;
inline constexpr unsigned UIPopoverArrowDirectionDown = 1u << 1;
inline constexpr unsigned UIPopoverArrowDirectionLeft = 1u << 2;
inline constexpr unsigned UIPopoverArrowDirectionRight = 1u << 3;
inline constexpr unsigned UIPopoverArrowDirectionAny = 15;

class UIPopoverPresentationController {
public:
    std::shared_ptr<UIBarButtonItem> barButtonItem() const { return barButtonItem_; }
    void setBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { barButtonItem_ = std::move(item); }
    std::shared_ptr<UIView> sourceView() const { return sourceView_.lock(); }
    void setSourceView(const std::shared_ptr<UIView>& view) { sourceView_ = view; }
    CGRect sourceRect() const { return sourceRect_; }
    void setSourceRect(CGRect rect) { sourceRect_ = rect; }
    unsigned permittedArrowDirections() const { return arrows_; }
    void setPermittedArrowDirections(unsigned arrows) { arrows_ = arrows; }
    // True when a bar button item or a source view is set.
    bool hasAnchor() const { return barButtonItem_ || !sourceView_.expired(); }

private:
    std::shared_ptr<UIBarButtonItem> barButtonItem_;
    std::weak_ptr<UIView> sourceView_;
    CGRect sourceRect_{};
    unsigned arrows_ = UIPopoverArrowDirectionAny;
};

}  // namespace platform
