// The storage-service chooser: its rows and title, and what a tap pushes.

#include <gtest/gtest.h>

#include "cloud/CloudViewController.h"
#include "cloud/DropboxSignInReceiver.h"
#include "platform/Bundle.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

// Stands in for any browser screen; the tests compare only which instance the navigation
// controller shows on top, so a bare view controller is enough.
struct FakeBrowser : UIViewController {};

class CloudViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UIApplication::resetForTesting();
        chooser = std::make_shared<CloudViewController>();
        // The chooser is pushed above a blank root, so each pop after a tap lands back on the
        // chooser and its table can be tapped again.
        nav = UINavigationController::withRootViewController(std::make_shared<UIViewController>());
        window = std::make_shared<UIWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->pushViewController(chooser, false);
    }
    void TearDown() override {
        // Browser makers are set on the class, not on one chooser, so they outlive a test; giving
        // each of the four services an empty maker keeps one test's makers out of the next.
        for (auto s : {CloudViewController::Service::GoogleDrive, CloudViewController::Service::OneDrive,
                       CloudViewController::Service::Dropbox, CloudViewController::Service::Box})
            CloudViewController::setBrowserMaker(s, {});
        UIApplication::resetForTesting();
    }
    std::shared_ptr<CloudViewController> chooser;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CloudViewControllerTest, FourRowsUnderTheTitle) {
    // Row positions follow this order: row 2 is Dropbox and row 3 is Box, the indexes the later
    // tests tap.
    EXPECT_EQ(chooser->items(), (std::vector<std::string>{"Google Drive", "Sky Drive", "Dropbox", "Box"}));
    EXPECT_EQ(chooser->title(), localizedString("Storage Service"));
    auto table = chooser->cloudTableView();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    for (std::int64_t row = 0; row < 4; ++row) {
        auto cell = table->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "cloudCell");
        EXPECT_EQ(cell->style(), UITableViewCellStyle::Default);
        EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
        EXPECT_EQ(cell->textLabel()->text(), chooser->items()[static_cast<std::size_t>(row)]);
    }
}

// Each maker returns a null pointer, so every tap must leave the chooser on top with no row left
// selected.
TEST_F(CloudViewControllerTest, RowWithoutBrowserPushesNothing) {
    // Makers that make nothing stand for browsers not there.
    for (auto s : {CloudViewController::Service::GoogleDrive, CloudViewController::Service::OneDrive,
                   CloudViewController::Service::Dropbox, CloudViewController::Service::Box})
        CloudViewController::setBrowserMaker(s, [] { return std::shared_ptr<UIViewController>(); });
    auto table = chooser->cloudTableView();
    for (std::int64_t row = 0; row < 4; ++row) {
        table->tapRow({0, row});
        EXPECT_EQ(nav->topViewController(), chooser);
        // The row's selection is cleared even though nothing was pushed.
        EXPECT_FALSE(table->indexPathForSelectedRow());
    }
    EXPECT_FALSE(chooser->dropboxViewController());
}

TEST_F(CloudViewControllerTest, RowPushesItsBrowserAndTheNewestDropboxBrowserIsKept) {
    int made = 0;
    CloudViewController::setBrowserMaker(CloudViewController::Service::Dropbox, [&] {
        ++made;
        return std::make_shared<FakeBrowser>();
    });
    CloudViewController::setBrowserMaker(CloudViewController::Service::Box, [] { return std::make_shared<FakeBrowser>(); });
    auto table = chooser->cloudTableView();

    // Box is tapped first; its browser is pushed but not kept, so the Dropbox slot is still empty
    // afterwards.
    table->tapRow({0, 3});
    EXPECT_NE(nav->topViewController(), chooser);
    EXPECT_FALSE(chooser->dropboxViewController()) << "only the Dropbox browser is kept";
    nav->popViewControllerAnimated(false);

    table->tapRow({0, 2});
    auto first = chooser->dropboxViewController();
    ASSERT_TRUE(first);
    EXPECT_EQ(nav->topViewController(), first);
    nav->popViewControllerAnimated(false);
    // A second Dropbox tap calls the maker again, so made reaches 2 and the kept browser is
    // replaced by the new one, which is also the one on top.
    table->tapRow({0, 2});
    EXPECT_EQ(made, 2);
    EXPECT_NE(chooser->dropboxViewController(), first);
    EXPECT_EQ(nav->topViewController(), chooser->dropboxViewController());
}

}  // namespace
