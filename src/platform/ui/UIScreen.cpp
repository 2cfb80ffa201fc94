/*
 * Answers the main screen's geometry, recomputed on each call from the device idiom and the status
 * bar orientation, and keeps the scale in one process-wide atomic.
 */
#include "UIScreen.h"

#include <atomic>

#include "UIApplication.h"
#include "UIDevice.h"

namespace platform {

UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

namespace {
std::atomic<double> screenScale{1.0};
}

double UIScreen::scale() const { return screenScale.load(); }

// Zero, negative and NaN scales are all stored as 1.0.
void UIScreen::setScale(double scale) { screenScale.store(scale > 0 ? scale : 1.0); }

CGRect UIScreen::bounds() const {
    bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiom::Pad;
    double w = pad ? 768 : 320;
    double h = pad ? 1024 : 480;
    // Example: a phone in landscape gives 480 x 320.
    if (UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication().statusBarOrientation())) std::swap(w, h);
    return CGRectMake(0, 0, w, h);
}

CGRect UIScreen::applicationFrame() const {
    CGRect b = bounds();
    return CGRectMake(0, 20, b.size.width, b.size.height - 20);
}

}  // namespace platform
