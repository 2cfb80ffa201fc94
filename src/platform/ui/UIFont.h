#pragma once

// Fonts as values: the system font at a size, plain or bold.

namespace platform {

struct UIFont {
    double pointSize = 17;
    bool bold = false;

    static UIFont systemFontOfSize(double size) { return {size, false}; }
    static UIFont boldSystemFontOfSize(double size) { return {size, true}; }

    friend bool operator==(const UIFont&, const UIFont&) = default;
};

}  // namespace platform
