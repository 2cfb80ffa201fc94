/*
 * Declares a toolbar view that only stores its items, bar style, translucency and background
 * image, and draws nothing from them. Only setItems checks the main thread; the other setters are
 * plain stores. With no frame given, the toolbar starts at the origin, 320 wide and 44 high.
 */
#pragma once

// A bar of buttons (bar button items), usually at the bottom of a screen.

#include <memory>
#include <vector>

#include "UIView.h"

namespace platform {

class UIBarButtonItem;
class UIImage;

enum class UIBarStyle { Default, Black, BlackTranslucent };

class UIToolbar : public UIView {
public:
    UIToolbar() : UIView(CGRectMake(0, 0, 320, 44)) {}
    explicit UIToolbar(CGRect frame) : UIView(frame) {}

    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
    // animated defaults to false, and the definition discards it.
    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle style) { barStyle_ = style; }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool on) { translucent_ = on; }
    // Kept as given (nothing is drawn).
    std::shared_ptr<UIImage> backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::shared_ptr<UIImage> image) { backgroundImage_ = std::move(image); }

private:
    std::shared_ptr<UIImage> backgroundImage_;
    // The items are shared pointers, so a controller's toolbarItems list and this toolbar can hold
    // the same item objects.
    std::vector<std::shared_ptr<UIBarButtonItem>> items_;
    UIBarStyle barStyle_ = UIBarStyle::Default;
    bool translucent_ = false;
};

}  // namespace platform
