/*
 * Runs the shared launch steps, then shows the navigation controller as the window's root.
 */
#include "LantrelAppDelegate_iPhone.h"

#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

bool LantrelAppDelegate_iPhone::didFinishLaunchingWithOptions(platform::UIApplication& application,
                                                              const platform::Value& options) {
    // The base's result is dropped, so this always returns true.
    LantrelAppDelegate::didFinishLaunchingWithOptions(application, options);
    if (auto w = window()) {
        w->setRootViewController(navigationController());
        w->makeKeyAndVisible();
    }
    return true;
}
