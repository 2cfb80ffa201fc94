#pragma once

// A navigation bar: a stack of navigation items, the top one shown with its
// title and buttons, the one below it giving the back button.
//
// A navigation controller's bar mirrors its view controllers' items (the bar
// asks its controller); a bar standing on its own keeps its own stack.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "UIColor.h"
#include "UIFont.h"
#include "UIToolbar.h"
#include "UIView.h"

namespace platform {

class UINavigationItem;
class UIImage;

// How a bar's title is drawn (titleTextAttributes); unset parts keep the
// bar's defaults.
struct UITextAttributes {
    std::optional<UIColor> textColor;
    std::optional<UIColor> textShadowColor;
    std::optional<CGSize> textShadowOffset;
    std::optional<UIFont> font;
    friend bool operator==(const UITextAttributes&, const UITextAttributes&) = default;
};

class UINavigationBar : public UIView {
public:
    UINavigationBar() : UIView(CGRectMake(0, 0, 320, 44)) {}
    explicit UINavigationBar(CGRect frame) : UIView(frame) {}

    std::vector<std::shared_ptr<UINavigationItem>> items() const;
    void setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated = false);
    void pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool animated = false);
    std::shared_ptr<UINavigationItem> popNavigationItemAnimated(bool animated = false);
    std::shared_ptr<UINavigationItem> topItem() const;
    std::shared_ptr<UINavigationItem> backItem() const;

    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle style) { barStyle_ = style; }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool on) { translucent_ = on; }
    // Appearance, kept as given (nothing is drawn).
    const std::optional<UIColor>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<UIColor> color) { tintColor_ = std::move(color); }
    std::shared_ptr<UIImage> backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::shared_ptr<UIImage> image) { backgroundImage_ = std::move(image); }
    const UITextAttributes& titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(UITextAttributes attributes) { titleTextAttributes_ = std::move(attributes); }

    // Used by a navigation controller: the items come from it.
    void setItemSource(std::function<std::vector<std::shared_ptr<UINavigationItem>>()> source) {
        source_ = std::move(source);
    }

private:
    std::vector<std::shared_ptr<UINavigationItem>> items_;
    std::function<std::vector<std::shared_ptr<UINavigationItem>>()> source_;
    UIBarStyle barStyle_ = UIBarStyle::Default;
    bool translucent_ = true;
    std::optional<UIColor> tintColor_;
    std::shared_ptr<UIImage> backgroundImage_;
    UITextAttributes titleTextAttributes_;
};

}  // namespace platform
