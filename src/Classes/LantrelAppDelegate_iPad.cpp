/*
 * Shows the split view as the window's root without the shared launch steps; the result is true
 * even when there is no window.
 */
#include "LantrelAppDelegate_iPad.h"

#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UIWindow.h"

bool LantrelAppDelegate_iPad::didFinishLaunchingWithOptions(platform::UIApplication&, const platform::Value&) {
    if (auto w = window()) {
        w->setRootViewController(splitViewController_);
        w->makeKeyAndVisible();
    }
    return true;
}
