#pragma once

// What the Google Drive and OneDrive browser tests share: a service stand-in
// of tests/mocks/ over TLS with the service's settings pointed at it, a
// private application home with its Documents folder, and a window whose
// navigation controller shows the storage-service chooser, on which a test
// pushes the browser as a person would.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "MockServer.h"
#include "TestSupport.h"
#include "cloud/CloudViewController.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIWindow.h"

namespace cloudtest {

inline platform::Value toValue(const nlohmann::json& json) {
    return *platform::JSONSerialization::JSONObjectWithData(json.dump());
}

class StandInTest : public ::testing::Test {
protected:
    explicit StandInTest(const char* module)
        : homeScope_(home_.path()), server_({.tls = true, .modules = {module}}), settings_(toValue(server_.settings())) {
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    }
    ~StandInTest() override { platform::ServerTrust::setAdditionalCAFile(""); }

    void SetUp() override {
        platform::UIApplication::resetForTesting();
        (void)platform::files::createDirectory(platform::ApplicationHome::documents());
        chooser_ = std::make_shared<CloudViewController>();
        nav_ = platform::UINavigationController::withRootViewController(chooser_);
        window_ = std::make_shared<platform::UIWindow>();
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // What is still under way ends before the screens go.
        settle();
        if (nav_ && nav_->presentedViewController()) nav_->dismissViewControllerAnimated(false);
        window_.reset();
        nav_.reset();
        chooser_.reset();
        platform::UIApplication::resetForTesting();
        platform::UIDevice::currentDevice().reset();
    }

    // Runs the main loop until no operation of the browsers is under way.
    static bool settle(double seconds = 120) { return platform::BackgroundActivity::runMainRunLoopUntilIdle(seconds); }
    static bool runUntil(const std::function<bool()>& condition, double seconds = 120) {
        return platform::RunLoop::main().runUntil(condition, seconds);
    }

    // Taps the chooser's row of the service and answers the screen pushed.
    template <typename Browser>
    std::shared_ptr<Browser> open(std::int64_t row) {
        chooser_->cloudTableView()->tapRow({0, row});
        return std::dynamic_pointer_cast<Browser>(nav_->topViewController());
    }

    static std::shared_ptr<platform::UIAlertView> shownAlert() {
        std::shared_ptr<platform::UIAlertView> last;
        for (const auto& view : platform::UIApplication::sharedApplication().shownAlerts())
            if (auto alert = std::dynamic_pointer_cast<platform::UIAlertView>(view)) last = alert;
        return last;
    }
    static std::shared_ptr<platform::UIActionSheet> shownSheet() {
        for (const auto& view : platform::UIApplication::sharedApplication().shownAlerts())
            if (auto sheet = std::dynamic_pointer_cast<platform::UIActionSheet>(view)) return sheet;
        return nullptr;
    }
    // The message of the alert on top, which is then answered.
    static std::string takeAlert() {
        auto alert = shownAlert();
        if (!alert) return "(no alert)";
        std::string message = alert->message();
        alert->dismissWithClickedButtonIndex(0, false);
        return message;
    }
    static std::vector<std::string> buttonsOf(const platform::UIActionSheet& sheet) {
        std::vector<std::string> titles;
        for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
        return titles;
    }
    // The texts of the rows of a section.
    static std::vector<std::string> rowTexts(platform::UITableView& table, std::int64_t section = 0) {
        std::vector<std::string> texts;
        for (std::int64_t row = 0; row < table.numberOfRowsInSection(section); ++row) {
            auto cell = table.cellForRowAtIndexPath({section, row});
            texts.push_back(cell ? cell->textLabel()->text() : std::string());
        }
        return texts;
    }
    std::filesystem::path documents() const { return platform::ApplicationHome::documents(); }

    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_;
    mocks::MockServer server_;
    platform::ServiceSettings::Override settings_;
    std::shared_ptr<CloudViewController> chooser_;
    std::shared_ptr<platform::UINavigationController> nav_;
    std::shared_ptr<platform::UIWindow> window_;
};

}  // namespace cloudtest
