#pragma once

// Screens side by side behind a tab bar: one tab per screen (its tab bar
// item), one shown at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "UIViewController.h"

namespace platform {

class UITabBarController;

class UITabBarControllerDelegate {
public:
    virtual ~UITabBarControllerDelegate() = default;
    // Empty: not implemented (the tab is selected).
    virtual std::optional<bool> shouldSelectViewController(UITabBarController&, UIViewController&) { return std::nullopt; }
    virtual void didSelectViewController(UITabBarController&, UIViewController&) {}
};

class UITabBarController : public UIViewController {
public:
    UITabBarController();

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return tabs_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);
    std::shared_ptr<UIViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);
    // A touch on a tab: asks the delegate, selects, tells it. Answers whether
    // the tab was selected.
    bool tapTab(std::size_t index);

    std::shared_ptr<UITabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UITabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

private:
    void install();

    std::vector<std::shared_ptr<UIViewController>> tabs_;
    std::size_t selected_ = 0;
    std::weak_ptr<UITabBarControllerDelegate> delegate_;
};

}  // namespace platform
