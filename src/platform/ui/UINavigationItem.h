#pragma once

// What a navigation bar shows for one screen: title, left and right
// buttons, the back button the next screen shows.

#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIView;

class UINavigationItem {
public:
    UINavigationItem() = default;
    explicit UINavigationItem(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<UIView> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<UIView> view) { titleView_ = std::move(view); }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string prompt) { prompt_ = std::move(prompt); }

    // The first of the left (right) items, or nullptr.
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const;
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const;
    // Setting one item replaces all items of that side (nullptr clears them).
    void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool animated = false);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
    const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { left_ = std::move(items); }
    void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { right_ = std::move(items); }

    // The button that the next screen of a navigation controller shows to
    // come back to this one (nullptr: "Back" titled with this title).
    std::shared_ptr<UIBarButtonItem> backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { back_ = std::move(item); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides, bool animated = false) { hidesBackButton_ = hides; }
    // When false (the default) a left item takes the place of the back button.
    bool leftItemsSupplementBackButton() const { return leftItemsSupplementBackButton_; }
    void setLeftItemsSupplementBackButton(bool on) { leftItemsSupplementBackButton_ = on; }

private:
    std::string title_;
    std::shared_ptr<UIView> titleView_;
    std::string prompt_;
    std::vector<std::shared_ptr<UIBarButtonItem>> left_;
    std::vector<std::shared_ptr<UIBarButtonItem>> right_;
    std::shared_ptr<UIBarButtonItem> back_;
    bool hidesBackButton_ = false;
    bool leftItemsSupplementBackButton_ = false;
};

}  // namespace platform
