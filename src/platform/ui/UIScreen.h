#pragma once

// The screen: its size follows the device idiom and the interface
// orientation (320 x 480 points for a phone, 768 x 1024 for a pad, the two
// swapped in landscape). Its scale (points to pixels) is 1.0 unless a test
// or a front end sets another (2.0: a high-resolution screen).

#include "Geometry.h"

namespace platform {

class UIScreen {
public:
    static UIScreen& mainScreen();

    CGRect bounds() const;
    // The bounds without the 20-point status bar at the top.
    CGRect applicationFrame() const;
    double scale() const;
    // Test seam; UIApplication::resetForTesting() puts it back to 1.0.
    void setScale(double scale);
};

}  // namespace platform
