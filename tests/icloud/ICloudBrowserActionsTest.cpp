// The iCloud browser's own "Actions" sheet: always a sheet, "WiFi Server"
// and, on the root level only, "Storage Service", shown in the view on a
// phone, in the window on a 5.1 iPad in portrait, and from the Actions
// button on every other iPad (an 8.0 one in portrait too, where the
// Documents browser shows an alert controller that offers both everywhere).

#include <gtest/gtest.h>

#include "ICloudBrowserTestSupport.h"
#include "Classes/LantrelAppDelegate_iPad.h"
#include "cloud/CloudViewController.h"
#include "platform/ui/UISplitViewController.h"

using namespace icloudbrowsertest;

namespace {

struct ActionsCase {
    const char* name;
    UIUserInterfaceIdiom idiom;
    const char* version;
    bool landscape;
    bool folderLevel;
    SheetPlace place;
};

constexpr auto kPhone = UIUserInterfaceIdiom::Phone;
constexpr auto kPad = UIUserInterfaceIdiom::Pad;

const ActionsCase kActionsCases[] = {
    {"phone_root", kPhone, "7.1", false, false, SheetPlace::InView},
    {"phone_8_folder", kPhone, "8.0", false, true, SheetPlace::InView},
    {"pad_5_1_portrait", kPad, "5.1", false, false, SheetPlace::InWindow},
    {"pad_5_1_portrait_folder", kPad, "5.1", false, true, SheetPlace::InWindow},
    {"pad_5_1_landscape", kPad, "5.1", true, false, SheetPlace::FromBarButton},
    {"pad_7_1_portrait_folder", kPad, "7.1", false, true, SheetPlace::FromBarButton},
    {"pad_8_0_portrait", kPad, "8.0", false, false, SheetPlace::FromBarButton},
    {"pad_8_0_portrait_folder", kPad, "8.0", false, true, SheetPlace::FromBarButton},
    {"pad_9_3_landscape_folder", kPad, "9.3", true, true, SheetPlace::FromBarButton},
};

class ICloudActionsTest : public ICloudBrowserTest, public ::testing::WithParamInterface<ActionsCase> {};

TEST_P(ICloudActionsTest, ASheetWithStorageServiceOnTheRootLevelOnly) {
    const ActionsCase& c = GetParam();
    returningUser();
    fs::create_directories(cloudDocuments_ / "Sub");
    setDevice(c.idiom, c.version);
    auto& app = UIApplication::sharedApplication();
    app.setStatusBarOrientation(c.landscape ? UIInterfaceOrientation::LandscapeLeft : UIInterfaceOrientation::Portrait);
    start();
    auto pad = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(delegate_);
    if (pad && pad->splitViewController()->isMasterHidden()) pad->splitViewController()->masterBarButtonItem()->tap();
    std::shared_ptr<ICloudViewController> level = tapICloudButton();
    ASSERT_TRUE(level);
    if (c.folderLevel) {
        tapRow(*level, "Sub");
        settle();
        level = top<ICloudViewController>();
        ASSERT_TRUE(level);
        ASSERT_EQ(level->relativeFolderPath(), "Sub");
    }
    const std::size_t shownBefore = app.shownAlerts().size();
    auto button = level->actionButton();
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    ASSERT_TRUE(button->tap());

    EXPECT_FALSE(nav()->presentedViewController()) << "no alert controller";
    ASSERT_EQ(app.shownAlerts().size(), shownBefore + 1);
    auto sheet = std::dynamic_pointer_cast<UIActionSheet>(app.shownAlerts().back());
    ASSERT_TRUE(sheet);
    expectSheet(*sheet, "Actions",
                c.folderLevel ? Strings{"WiFi Server", "Cancel"} : Strings{"WiFi Server", "Storage Service", "Cancel"},
                c.place, *level, button);

    if (c.folderLevel) {
        // Cancelled (on a pad by a touch outside the sheet): nothing happens.
        ASSERT_TRUE(c.idiom == kPad ? sheet->tapOutside() : sheet->tapButtonAtIndex(sheet->cancelButtonIndex()));
        EXPECT_EQ(nav()->topViewController(), level);
        EXPECT_FALSE(level->cloudViewController());
        return;
    }
    // "Storage Service" pushes a new chooser that the level keeps.
    ASSERT_TRUE(sheet->tapButtonAtIndex(1));
    auto chooser = level->cloudViewController();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(nav()->topViewController(), chooser);
}

INSTANTIATE_TEST_SUITE_P(Devices, ICloudActionsTest, ::testing::ValuesIn(kActionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
