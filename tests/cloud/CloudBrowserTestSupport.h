#pragma once

// A browser on the cloud frame over a folder kept in memory, in a window
// under a navigation controller, with a private application home. It
// records what the frame asks of it. And what the browsers' tests share:
// rows, alerts, and the checks of a transfer stopped by Cancel or back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MockServer.h"
#include "TestSupport.h"
#include "cloud/CloudBrowserViewController.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

namespace cloudtest {

class MemoryBrowser : public CloudBrowserViewController {
public:
    MemoryBrowser() : CloudBrowserViewController("Box") {}

    std::vector<CloudItem> folders;
    std::vector<CloudItem> files;
    // "refresh", "create NAME", "upload PATH", "download NAME", "delete NAME", "cancel"
    std::vector<std::string> calls;
    int levelsMade = 0;

    void refreshButtonClicked() override { calls.push_back("refresh"); }

protected:
    std::vector<CloudItem> itemsInSection(std::int64_t section) const override {
        if (section == 0) return folders;
        if (section == 1) return files;
        return {};
    }
    std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) override {
        ++levelsMade;
        auto level = std::make_shared<MemoryBrowser>();
        level->setTitle(folder.name);
        return level;
    }
    void createFolderNamed(const std::string& name) override { calls.push_back("create " + name); }
    void uploadFileAtPath(const Path& path) override { calls.push_back("upload " + path.string()); }
    void downloadItem(const CloudItem& item) override { calls.push_back("download " + item.name); }
    void deleteItem(const CloudItem& item) override { calls.push_back("delete " + item.name); }
    std::string authButtonTitle() const override { return "Sign In"; }
    void cancelOperations() override { calls.push_back("cancel"); }
};

// The names of a section's rows as the table shows them.
inline std::vector<std::string> rowNames(platform::UITableView& table, std::int64_t section) {
    std::vector<std::string> names;
    for (std::int64_t row = 0; row < table.numberOfRowsInSection(section); ++row)
        names.push_back(table.cellForRowAtIndexPath({section, row})->textLabel()->text());
    return names;
}

// The alert views on screen, the front one first.
inline std::vector<std::shared_ptr<platform::UIAlertView>> shownAlertViews() {
    std::vector<std::shared_ptr<platform::UIAlertView>> out;
    for (const auto& a : platform::UIApplication::sharedApplication().shownAlerts())
        if (auto alert = std::dynamic_pointer_cast<platform::UIAlertView>(a)) out.push_back(alert);
    return out;
}

// Whether the server has received a request of the path.
inline bool hasRequested(mocks::MockServer& server, const std::string& path) {
    for (const auto& r : server.requests())
        if (r.path == path) return true;
    return false;
}

// A transfer whose body never ends: once the server has the request and the
// body has flowed for a moment, the loading message's Cancel (typed at a
// live console) stops it: the message goes, nothing waits for the transfer
// and nothing is said of it.
inline void cancelWhileTheBodyFlows(platform::Console& console, mocks::MockServer& server, const std::string& path,
                                    CloudBrowserViewController& browser) {
    ASSERT_TRUE(browser.loadingMessage());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return hasRequested(server, path); }, 60)) << path;
    platform::RunLoop::main().runFor(0.3);
    auto cancelled = console.execute("tap Cancel");
    ASSERT_TRUE(cancelled.ok) << cancelled.output;
    EXPECT_FALSE(browser.loadingMessage());
    EXPECT_EQ(platform::BackgroundActivity::count(), 0u) << "nothing waits for the transfer any more";
    platform::RunLoop::main().runFor(0.3);
    EXPECT_TRUE(shownAlertViews().empty()) << "a cancel says nothing";
}

// Back from a level whose listing does not come: the level's listing stops
// with it (what the level below does as it shows again still ends).
inline void backStopsTheListing(platform::Console& console, platform::UINavigationController& nav,
                                const std::shared_ptr<platform::UIViewController>& below) {
    EXPECT_GT(platform::BackgroundActivity::count(), 0u);
    ASSERT_TRUE(console.execute("back").ok);
    EXPECT_EQ(nav.topViewController(), below);
    EXPECT_TRUE(platform::BackgroundActivity::runMainRunLoopUntilIdle(10)) << "the listing stopped with its screen";
}

// Whether add, refresh and edit are all in the given state.
inline bool toolbarButtonsAre(const CloudBrowserViewController& browser, bool enabled) {
    return browser.addButton()->isEnabled() == enabled && browser.refreshButton()->isEnabled() == enabled &&
           browser.editButton()->isEnabled() == enabled;
}

inline CloudItem folderItem(std::string name, std::string key) { return {std::move(name), true, std::nullopt, std::nullopt, std::move(key)}; }
inline CloudItem fileItem(std::string name, std::string key, std::optional<double> size = std::nullopt,
                          std::optional<platform::Date> date = std::nullopt) {
    return {std::move(name), false, size, date, std::move(key)};
}

class BrowserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UIApplication::resetForTesting();
        home.emplace(dir.path());
        (void)platform::files::createDirectory(platform::ApplicationHome::documents());
        browser = std::make_shared<MemoryBrowser>();
        nav = platform::UINavigationController::withRootViewController(browser);
        window = std::make_shared<platform::UIWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window.reset();
        nav.reset();
        browser.reset();
        platform::UIApplication::resetForTesting();
        platform::UIDevice::currentDevice().reset();
        home.reset();
    }
    void setDevice(platform::UIUserInterfaceIdiom idiom, const char* version, bool landscape) {
        auto& device = platform::UIDevice::currentDevice();
        device.setUserInterfaceIdiom(idiom);
        device.setSystemVersion(version);
        platform::UIApplication::sharedApplication().setStatusBarOrientation(
            landscape ? platform::UIInterfaceOrientation::LandscapeLeft : platform::UIInterfaceOrientation::Portrait);
    }

    testsupport::TempDir dir;
    std::optional<platform::ApplicationHomeScope> home;
    std::shared_ptr<MemoryBrowser> browser;
    std::shared_ptr<platform::UINavigationController> nav;
    std::shared_ptr<platform::UIWindow> window;
};

}  // namespace cloudtest
