#pragma once

// The position of a row in a table: section and row. A plain value; where
// the platform answers "no index path", the toolkit answers an empty
// std::optional<NSIndexPath>.

#include <compare>
#include <cstdint>
#include <string>

namespace platform {

struct NSIndexPath {
    std::int64_t section = 0;
    std::int64_t row = 0;

    static NSIndexPath indexPathForRow(std::int64_t row, std::int64_t section) { return {section, row}; }

    // Section first, then row: the order of rows in a table.
    friend auto operator<=>(const NSIndexPath&, const NSIndexPath&) = default;
    friend bool operator==(const NSIndexPath&, const NSIndexPath&) = default;

    std::string description() const;
};

}  // namespace platform
