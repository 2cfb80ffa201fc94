#pragma once

// The item that stands for a view controller in a tab bar.

#include <optional>
#include <string>

#include "UIBarItem.h"

namespace platform {

class UITabBarItem : public UIBarItem {
public:
    UITabBarItem() = default;
    explicit UITabBarItem(std::string title) { setTitle(std::move(title)); }

    const std::optional<std::string>& badgeValue() const { return badgeValue_; }
    void setBadgeValue(std::optional<std::string> value) { badgeValue_ = std::move(value); }

private:
    std::optional<std::string> badgeValue_;
};

}  // namespace platform
