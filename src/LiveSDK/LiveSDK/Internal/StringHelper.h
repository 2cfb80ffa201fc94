#pragma once

// The blank test of the library's argument checks.

#include <optional>
#include <string_view>

class StringHelper {
public:
    // isNullOrEmpty: nothing, "" or white space only.
    static bool isNullOrEmpty(std::optional<std::string_view> text);
};
