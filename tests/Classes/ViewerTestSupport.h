#pragma once

// Helpers of the viewer's tests: a viewer screen put on screen the way the
// browsers show it (pushed on a navigation controller on an iPhone, the
// detail of a split view on an iPad), and loads run to their end.

#include <memory>
#include <string>

#include "ShellTestSupport.h"
#include "platform/RunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/UIWindow.h"

namespace viewertest {

// A window whose navigation controller starts with a plain screen, so that
// a pushed screen comes on view as the browser's viewer does.
struct PhoneStage {
    std::shared_ptr<platform::UIWindow> window = std::make_shared<platform::UIWindow>();
    std::shared_ptr<platform::UINavigationController> nav =
        platform::UINavigationController::withRootViewController(std::make_shared<platform::UIViewController>());
    PhoneStage() {
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void push(const std::shared_ptr<platform::UIViewController>& screen) { nav->pushViewController(screen, false); }
};

// A window with a split view whose detail is `pane`.
struct PadStage {
    std::shared_ptr<platform::UIWindow> window = std::make_shared<platform::UIWindow>();
    std::shared_ptr<platform::UISplitViewController> split = std::make_shared<platform::UISplitViewController>();
    std::shared_ptr<platform::UINavigationController> master =
        platform::UINavigationController::withRootViewController(std::make_shared<platform::UIViewController>());
    explicit PadStage(const std::shared_ptr<platform::UIViewController>& pane) {
        split->setViewControllers({master, pane});
        window->setRootViewController(split);
        window->makeKeyAndVisible();
    }
};

// Runs the main run loop until the web view has finished what it loads (a
// load starts, fetches and finishes in steps posted one after the other).
inline void finishLoads(platform::UIWebView& web) {
    for (int i = 0; i < 20; ++i) platform::RunLoop::main().runFor(0);
    platform::RunLoop::main().runUntil([&web] { return !web.isLoading(); }, 10);
    platform::RunLoop::main().runFor(0);
}

// The URL the web view shows (or loads), as text.
inline std::string shownURL(const platform::UIWebView& web) {
    return web.request() ? web.request()->url().absoluteString() : std::string();
}

}  // namespace viewertest
