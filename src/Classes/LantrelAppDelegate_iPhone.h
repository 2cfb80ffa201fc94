#pragma once

// The iPhone's delegate: runs the launch steps, then shows the navigation
// controller whose root is the Documents browser.

#include "LantrelAppDelegate.h"

class LantrelAppDelegate_iPhone : public LantrelAppDelegate {
public:
    bool didFinishLaunchingWithOptions(platform::UIApplication& application, const platform::Value& options) override;
};
