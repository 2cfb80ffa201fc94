/*
 * Builds the object graph for the running idiom. One window, one navigation controller around the
 * root browser, and one delegate are made every time; on an iPad a detail pane and a split view
 * are added and wired to the root browser. Since the delegate stores the window, navigation
 * controller and root browser, the launch methods find them there.
 */
#include "MainInterface.h"

#include "FirstDetailViewController.h"
#include "LantrelAppDelegate_iPad.h"
#include "LantrelAppDelegate_iPhone.h"
#include "RootViewController.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UISplitViewController.h"
#include "downloads/MyWindow.h"

using namespace platform;

std::shared_ptr<LantrelAppDelegate> loadMainInterface(std::shared_ptr<RootViewController> root) {
    // Without a root browser given, a fresh one is made.
    if (!root) root = std::make_shared<RootViewController>();
    // The main window watches for a finger held still (the web browser's
    // context menu).
    auto window = std::make_shared<MyWindow>();
    auto nav = UINavigationController::withRootViewController(root);
    std::shared_ptr<LantrelAppDelegate> delegate;
    // On an iPad the root browser knows the pane and the split view, the split view holds the
    // navigation controller and then the pane, the root browser is its delegate, and the iPad
    // delegate keeps it to show it.
    if (UIDevice::currentDevice().isPad()) {
        auto pane = std::make_shared<FirstDetailViewController>();
        root->setFirstDetailViewController(pane);
        auto split = std::make_shared<UISplitViewController>();
        split->setViewControllers({nav, pane});
        split->setDelegate(root);
        root->setSplitViewController(split);
        auto pad = std::make_shared<LantrelAppDelegate_iPad>();
        pad->setSplitViewController(split);
        delegate = pad;
    } else {
        delegate = std::make_shared<LantrelAppDelegate_iPhone>();
    }
    // Both idioms get the same window, navigation controller and root browser.
    delegate->setWindow(window);
    delegate->setNavigationController(nav);
    delegate->setRootViewController(root);
    return delegate;
}
