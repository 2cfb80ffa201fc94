// The browser's "Actions" sheet: what it offers on each level, how it is
// presented on each device and system, and what its buttons do.

#include "ShellTestSupport.h"
#include "Classes/LantrelAppDelegate_iPad.h"
#include "cloud/CloudViewController.h"
#include "httpserver/HttpServerViewController.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIPopoverController.h"

using namespace platform;
using namespace shelltest;

namespace {

// How a case expects the sheet to appear. Nothing means a disabled button and nothing shown at
// all. InView, InWindow and FromActionButton are action sheets and map onto SheetPlace further
// down. AlertController means a UIAlertController presented on the window.
enum class Road { Nothing, InView, InWindow, FromActionButton, AlertController };

// One parameterized case. It holds the idiom and system version given to setDevice, the status bar
// orientation, and whether the level under test is the "Sub" folder rather than the root. It also
// holds the expected presentation and the expected titles in order.
struct SheetCase {
    const char* name;
    UIUserInterfaceIdiom idiom;
    const char* version;
    bool landscape;
    bool folderLevel;
    Road road;
    std::vector<std::string> buttons;  // cancel last
};

constexpr auto kPhone = UIUserInterfaceIdiom::Phone;
constexpr auto kPad = UIUserInterfaceIdiom::Pad;
// The root offers both entries plus Cancel, while a folder level's action sheet drops "Storage
// Service". Whether "Storage Service" is in a case's list also decides which button the test taps.
const std::vector<std::string> kRootButtons{"WiFi Server", "Storage Service", "Cancel"};
const std::vector<std::string> kFolderButtons{"WiFi Server", "Cancel"};

// Phones always expect InView, and so does the pad on 3.1. On 5.1 a pad portrait sheet shows in
// the window and a landscape one from the button. From 6.0 landscape, and 6.0 portrait, come from
// the button. From 8.0 a pad in portrait gets an alert controller that offers the root's buttons
// even on a folder level.
const SheetCase kCases[] = {
    {"phone_root", kPhone, "7.1", false, false, Road::InView, kRootButtons},
    {"phone_folder", kPhone, "7.1", false, true, Road::InView, kFolderButtons},
    {"phone_8_root", kPhone, "8.0", false, false, Road::InView, kRootButtons},
    {"phone_8_landscape_folder", kPhone, "8.0", true, true, Road::InView, kFolderButtons},
    {"pad_3_1_answers_no_idiom", kPad, "3.1", false, false, Road::InView, kRootButtons},
    {"pad_5_1_portrait", kPad, "5.1", false, false, Road::InWindow, kRootButtons},
    {"pad_5_1_landscape", kPad, "5.1", true, false, Road::FromActionButton, kRootButtons},
    {"pad_5_1_portrait_folder", kPad, "5.1", false, true, Road::InWindow, kFolderButtons},
    {"pad_6_0_portrait", kPad, "6.0", false, false, Road::FromActionButton, kRootButtons},
    {"pad_7_1_landscape", kPad, "7.1", true, false, Road::FromActionButton, kRootButtons},
    {"pad_8_0_landscape", kPad, "8.0", true, false, Road::FromActionButton, kRootButtons},
    {"pad_8_0_landscape_folder", kPad, "8.0", true, true, Road::FromActionButton, kFolderButtons},
    {"pad_8_0_portrait", kPad, "8.0", false, false, Road::AlertController, kRootButtons},
    {"pad_8_0_portrait_folder", kPad, "8.0", false, true, Road::AlertController, kRootButtons},
    {"pad_9_3_portrait_folder", kPad, "9.3", false, true, Road::AlertController, kRootButtons},
};

// The gtest parameter supplies the SheetCase; ShellFixture supplies the launch and device helpers.
class ActionsSheetTest : public ShellFixture, public ::testing::WithParamInterface<SheetCase> {
protected:
    // The delegate is dropped before the base teardown. The server's port and listen address are
    // static settings that prepare changes, so they are put back to the defaults after every case.
    void TearDown() override {
        delegate_.reset();
        ShellFixture::TearDown();
        HttpServerViewController::setPort(HttpServerViewController::kDefaultPort);
        HttpServerViewController::setListenAddress("");
    }

    // Launches, walks to the level and opens the master popover where the
    // split view hides the browser. Answers the level.
    std::shared_ptr<FileBrowserViewController> prepare(const SheetCase& c) {
        // The folder is made before launch, so the root lists it as row {0, 0}, which the folder
        // cases tap.
        makeFolder("Sub");
        // Device and orientation are set before launch, since the pad cases rely on the launched
        // delegate being the iPad one with a split view.
        setDevice(c.idiom, c.version);
        auto& app = UIApplication::sharedApplication();
        app.setStatusBarOrientation(c.landscape ? UIInterfaceOrientation::LandscapeLeft : UIInterfaceOrientation::Portrait);
        // The Wi-Fi screen's server on a free port of the loopback interface.
        HttpServerViewController::setPort(0);
        HttpServerViewController::setListenAddress("localhost");
        delegate_ = launch();
        // Starts at the root; for a folder case it is replaced by the pushed level.
        std::shared_ptr<FileBrowserViewController> level = delegate_->rootViewController();
        if (c.folderLevel) {
            // Tapping the folder row pushes its level. The cast answers null if the top is not a
            // browser, which ASSERT_TRUE(level) in the test then reports.
            level->tableView()->tapRow({0, 0});
            level = std::dynamic_pointer_cast<FileBrowserViewController>(delegate_->navigationController()->topViewController());
        }
        // Only the iPad delegate has a split view. Where it hides the master, tapping the master
        // bar button shows the browser in its popover so the level's action button can be reached.
        if (auto pad = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(delegate_); pad && pad->splitViewController()->isMasterHidden())
            pad->splitViewController()->masterBarButtonItem()->tap();
        return level;
    }

    // Kept for the whole test and released first in TearDown.
    std::shared_ptr<LantrelAppDelegate> delegate_;
};

TEST_P(ActionsSheetTest, OffersAndPresents) {
    const SheetCase& c = GetParam();
    auto level = prepare(c);
    ASSERT_TRUE(level);
    auto& app = UIApplication::sharedApplication();
    auto window = delegate_->window();
    auto button = level->actionButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), "Actions");

    // With Road::Nothing the button must be disabled. Even calling showActions directly must put
    // up no sheet and present no controller.
    if (c.road == Road::Nothing) {
        EXPECT_FALSE(button->isEnabled());
        level->showActions();
        EXPECT_TRUE(app.shownAlerts().empty());
        EXPECT_TRUE(window->presentedControllers().empty());
        return;
    }
    EXPECT_TRUE(button->isEnabled());
    // The tap must go through, otherwise nothing below would be shown.
    ASSERT_TRUE(button->tap());
    // The chooser where it is offered, else the Wi-Fi screen.
    const bool offersChooser = std::find(c.buttons.begin(), c.buttons.end(), "Storage Service") != c.buttons.end();
    // With kRootButtons index 1 is "Storage Service"; with kFolderButtons index 0 is "WiFi
    // Server". Both kinds of sheet are tapped through the same index.
    const std::size_t tapped = offersChooser ? 1 : 0;

    // On this road the old-style sheet must not appear. The controller looked at is the newest one
    // presented on the window.
    if (c.road == Road::AlertController) {
        EXPECT_TRUE(app.shownAlerts().empty()) << "no sheet besides the alert controller";
        ASSERT_FALSE(window->presentedControllers().empty());
        auto controller = std::dynamic_pointer_cast<UIAlertController>(window->presentedControllers().back());
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->preferredStyle(), UIAlertControllerStyle::ActionSheet);
        EXPECT_EQ(controller->alertTitle(), "Actions");
        EXPECT_FALSE(controller->message());
        std::vector<std::string> titles;
        for (auto& a : controller->actions()) titles.push_back(a->title());
        EXPECT_EQ(titles, c.buttons);
        // The cancel action is last and has the Cancel style, matching the "cancel last" order of
        // the expected titles.
        EXPECT_EQ(controller->actions().back()->style(), UIAlertActionStyle::Cancel);
        // The popover is anchored to the level's action button.
        EXPECT_EQ(controller->popoverPresentationController()->barButtonItem(), button);
        ASSERT_TRUE(controller->tapAction(controller->actions()[tapped]));
    } else {
        ASSERT_EQ(app.shownAlerts().size(), 1u);
        auto sheet = std::dynamic_pointer_cast<UIActionSheet>(app.shownAlerts().front());
        ASSERT_TRUE(sheet);
        // Nothing has returned already and AlertController took the branch above, so only the
        // three sheet roads reach this mapping.
        const SheetPlace place = c.road == Road::InView     ? SheetPlace::InView
                                 : c.road == Road::InWindow ? SheetPlace::InWindow
                                                            : SheetPlace::FromBarButton;
        // The shell support's expectSheet is handed the title, the expected titles, the place, the
        // level and the button.
        expectSheet(*sheet, "Actions", c.buttons, place, *level, button);
        ASSERT_TRUE(sheet->tapButtonAtIndex(static_cast<std::int64_t>(tapped)));
    }
    if (!offersChooser) {
        // "WiFi Server" pushed the Wi-Fi screen.
        EXPECT_TRUE(std::dynamic_pointer_cast<HttpServerViewController>(delegate_->navigationController()->topViewController()));
        return;
    }
    // "Storage Service" pushed a chooser that the level keeps.
    auto chooser = level->cloudViewController();
    // The chooser the level keeps must also be the top of the navigation stack.
    ASSERT_TRUE(chooser);
    EXPECT_EQ(delegate_->navigationController()->topViewController(), chooser);
}

// Each case's name becomes the test's suffix, e.g.
// Devices/ActionsSheetTest.OffersAndPresents/phone_root.
INSTANTIATE_TEST_SUITE_P(Devices, ActionsSheetTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ActionsHandlerTest : public ShellFixture {};

// Every index of a sheet titled "Actions" whose titles lead nowhere is sent to the handler. No
// chooser is kept, and the stack still holds only the root.
TEST_F(ActionsHandlerTest, CancelAndUnknownTitlesDoNothing) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    auto sheet = UIActionSheet::create("Actions", {}, "Cancel", std::nullopt, {"Web Download", "Something"});
    // Covers every index the sheet reports, cancel included.
    for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i) root->clickedButtonAtIndex(*sheet, i);
    EXPECT_FALSE(root->cloudViewController());
    EXPECT_EQ(delegate->navigationController()->viewControllers().size(), 1u);
    // Another sheet's "Storage Service" is not the Actions sheet's.
    auto other = UIActionSheet::create("Options", {}, "Cancel", std::nullopt, {"Storage Service"});
    // The handler goes by the sheet's title as well as the button's, so "Storage Service" on an
    // "Options" sheet keeps no chooser.
    root->clickedButtonAtIndex(*other, 0);
    EXPECT_FALSE(root->cloudViewController());
}

// Each showStorageManager keeps a new chooser in place of the old one. onCloudButtonClicked pushes
// a CloudViewController of its own and leaves the kept one as it was.
TEST_F(ActionsHandlerTest, EachStorageServiceReplacesTheKeptChooserAndTheCloudButtonKeepsNone) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    auto nav = delegate->navigationController();
    root->showStorageManager();
    auto first = root->cloudViewController();
    ASSERT_TRUE(first);
    // The chooser is popped between the calls so each push starts again from the root.
    nav->popViewControllerAnimated(false);
    root->showStorageManager();
    EXPECT_NE(root->cloudViewController(), first);
    nav->popViewControllerAnimated(false);
    auto kept = root->cloudViewController();
    root->onCloudButtonClicked();
    EXPECT_NE(nav->topViewController(), kept);
    EXPECT_TRUE(std::dynamic_pointer_cast<CloudViewController>(nav->topViewController()));
    EXPECT_EQ(root->cloudViewController(), kept);
}

// A pad on 8.0 starting in landscape, on the "Sub" level. First comes a two-button action sheet
// (WiFi Server, Cancel). After turning to portrait and opening the popover, the same level's
// button presents an alert controller with three actions.
TEST_F(ActionsHandlerTest, TheActionButtonFollowsTheRotationOnAPadFolderLevel) {
    makeFolder("Sub");
    setDevice(UIUserInterfaceIdiom::Pad, "8.0");
    auto& app = UIApplication::sharedApplication();
    app.setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    auto delegate = launch();
    delegate->rootViewController()->tableView()->tapRow({0, 0});
    auto sub = std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(sub);
    // In landscape the folder level's sheet offers what every level offers.
    ASSERT_TRUE(sub->actionButton()->tap());
    ASSERT_EQ(app.shownAlerts().size(), 1u);
    auto sheet = std::dynamic_pointer_cast<UIActionSheet>(app.shownAlerts().front());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->numberOfButtons(), 2);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "WiFi Server");
    // The sheet is cancelled before the rotation, so only the controller is looked at afterwards.
    sheet->tapButtonAtIndex(sheet->cancelButtonIndex());
    // In portrait the level shows again in the popover, where the sheet
    // (an alert controller there) offers everything.
    app.setStatusBarOrientation(UIInterfaceOrientation::Portrait);
    // The cast cannot fail here, since the device was set to Pad before launch.
    std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(delegate)->splitViewController()->masterBarButtonItem()->tap();
    EXPECT_TRUE(sub->actionButton()->isEnabled());
    ASSERT_TRUE(sub->actionButton()->tap());
    auto window = delegate->window();
    ASSERT_FALSE(window->presentedControllers().empty());
    auto controller = std::dynamic_pointer_cast<UIAlertController>(window->presentedControllers().back());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->actions().size(), 3u);
}

}  // namespace
