#pragma once

// Colours as values: red, green, blue, alpha in 0...1, and the name of a
// standard colour when it is one (the console shows names, not numbers).

#include <string>

namespace platform {

struct UIColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    std::string name;  // "black", "lightGray", ...; empty for other colours

    static UIColor blackColor() { return {0, 0, 0, 1, "black"}; }
    static UIColor whiteColor() { return {1, 1, 1, 1, "white"}; }
    static UIColor clearColor() { return {0, 0, 0, 0, "clear"}; }
    static UIColor grayColor() { return {0.5, 0.5, 0.5, 1, "gray"}; }
    static UIColor darkGrayColor() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1, "darkGray"}; }
    static UIColor lightGrayColor() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1, "lightGray"}; }
    static UIColor blueColor() { return {0, 0, 1, 1, "blue"}; }
    static UIColor redColor() { return {1, 0, 0, 1, "red"}; }
    static UIColor greenColor() { return {0, 1, 0, 1, "green"}; }
    static UIColor colorWithRed(double r, double g, double b, double a) { return {r, g, b, a, {}}; }

    // The name, or "rgba(r,g,b,a)" with two decimals.
    std::string description() const;

    friend bool operator==(const UIColor& a, const UIColor& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
};

}  // namespace platform
