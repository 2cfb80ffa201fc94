#pragma once

#include <optional>

#include "BoxItem.h"

class BoxWebLink : public BoxItem {
public:
    using BoxItem::BoxItem;

    // The address the link leads to ("url"); nothing when it is no valid URL.
    std::optional<platform::URL> URL() const;
};
