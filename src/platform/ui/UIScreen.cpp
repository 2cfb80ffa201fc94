#include "UIScreen.h"

#include "UIApplication.h"
#include "UIDevice.h"

namespace platform {

UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

CGRect UIScreen::bounds() const {
    bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiom::Pad;
    double w = pad ? 768 : 320;
    double h = pad ? 1024 : 480;
    if (UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication().statusBarOrientation())) std::swap(w, h);
    return CGRectMake(0, 0, w, h);
}

CGRect UIScreen::applicationFrame() const {
    CGRect b = bounds();
    return CGRectMake(0, 20, b.size.width, b.size.height - 20);
}

}  // namespace platform
