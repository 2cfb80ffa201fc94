#pragma once

// A popover (pad only): a screen shown in a bubble that hangs from a bar
// button item or a rectangle. While it is up it is recorded on the
// application (shownPopovers) and its screen gets the appearance callbacks.
// A touch outside dismisses it (the delegate hears of that; a dismissal by
// code is not reported, as on the platform).

#include <memory>
#include <optional>

#include "Geometry.h"
#include "UIPopoverPresentationController.h"

namespace platform {

class UIViewController;
class UIBarButtonItem;
class UIView;
class UIPopoverController;

class UIPopoverControllerDelegate {
public:
    virtual ~UIPopoverControllerDelegate() = default;
    // Empty: not implemented (the popover goes).
    virtual std::optional<bool> popoverControllerShouldDismissPopover(UIPopoverController&) { return std::nullopt; }
    virtual void popoverControllerDidDismissPopover(UIPopoverController&) {}
};

class UIPopoverController : public std::enable_shared_from_this<UIPopoverController> {
public:
    // Raises NSInvalidArgumentException unless the device is a pad, as the
    // platform does.
    static std::shared_ptr<UIPopoverController> withContentViewController(std::shared_ptr<UIViewController> content);

    std::shared_ptr<UIViewController> contentViewController() const { return content_; }
    void setContentViewController(std::shared_ptr<UIViewController> content, bool animated = false);
    CGSize popoverContentSize() const;
    void setPopoverContentSize(CGSize size, bool animated = false) { size_ = size; }
    bool isPopoverVisible() const { return visible_; }
    std::shared_ptr<UIPopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIPopoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void presentPopoverFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, unsigned arrowDirections, bool animated);
    void presentPopoverFromRect(CGRect rect, const std::shared_ptr<UIView>& view, unsigned arrowDirections, bool animated);
    void dismissPopoverAnimated(bool animated);
    // A touch outside the popover: asks the delegate, dismisses, tells it.
    void tapOutside();

    // Where it hangs.
    const UIPopoverPresentationController& anchor() const { return anchor_; }

    UIPopoverController() = default;

private:
    void present(bool animated);

    std::shared_ptr<UIViewController> content_;
    std::optional<CGSize> size_;
    bool visible_ = false;
    std::weak_ptr<UIPopoverControllerDelegate> delegate_;
    UIPopoverPresentationController anchor_;
};

}  // namespace platform
