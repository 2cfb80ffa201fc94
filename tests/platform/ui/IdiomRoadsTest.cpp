// One sample screen on both roads: how it presents its "Actions" menu by
// device idiom, system version and orientation, and how a split view hides
// its master column in portrait and hands the detail pane the button.

#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/Error.h"
#include "platform/ui/Console.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UIPopoverPresentationController.h"
#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace uitest;

namespace {

// A browser-like screen: an Actions button that opens a menu, presented by
// the rules of the road the device takes.
class ActionsScreen : public UIViewController, public UIActionSheetDelegate {
public:
    // The Actions button, created in viewDidLoad and used as the popover anchor by the
    // bar-button-item presentation branches.
    std::shared_ptr<UIBarButtonItem> actionButton;
    // The handler names that each menu choice records, in order, so tests can tell which route ran
    // and how many times.
    std::vector<std::string> ran;
    std::shared_ptr<UIToolbar> toolbar = std::make_shared<UIToolbar>();

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        setTitle("Documents");
        // The item's target is the screen itself, so a tap calls showActions on this instance.
        actionButton = UIBarButtonItem::itemWithTitle("Actions", UIBarButtonItemStyle::Bordered,
                                                      targetAction(sharedAs<ActionsScreen>(), &ActionsScreen::showActions));
        toolbar->setItems({actionButton});
        view()->addSubview(toolbar);
    }

    // Chooses one of four presentations. A non-pad shows the sheet in the view. A 5.1 pad shows it
    // from the item in landscape and in the window in portrait. Other pads below 8.0, or in
    // landscape, show it from the item. An 8.0+ pad in portrait uses an alert controller.
    void showActions() {
        auto& device = UIDevice::currentDevice();
        // Orientation is read from the status bar on each tap, so it is the orientation at tap
        // time, not at load time.
        bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication().statusBarOrientation());
        // This screen is the sheet's delegate, so a button chosen on any sheet route reaches
        // clickedButtonAtIndex.
        auto sheet = UIActionSheet::create("Actions", sharedAs<ActionsScreen>(), "Cancel", std::nullopt,
                                           {"WiFi Server", "Storage Service"});
        if (!device.isPad()) {
            sheet->showInView(view());
        } else if (device.systemVersion() == "5.1") {
            if (landscape) sheet->showFromBarButtonItem(actionButton, true);
            else sheet->showInView(view()->window());
        } else if (device.systemVersionFloat() < 8.0f || landscape) {
            sheet->showFromBarButtonItem(actionButton, true);
        } else {
            auto menu = UIAlertController::alertControllerWithTitle("Actions", std::nullopt, UIAlertControllerStyle::ActionSheet);
            // The handlers hold the screen weakly, so the presented menu does not keep the screen
            // alive; if the screen is gone, a handler records nothing.
            std::weak_ptr<ActionsScreen> weak = sharedAs<ActionsScreen>();
            menu->addAction(UIAlertAction::actionWithTitle("WiFi Server", UIAlertActionStyle::Default, [weak](UIAlertAction&) {
                if (auto self = weak.lock()) self->ran.push_back("runHttpServer");
            }));
            menu->addAction(UIAlertAction::actionWithTitle("Storage Service", UIAlertActionStyle::Default, [weak](UIAlertAction&) {
                if (auto self = weak.lock()) self->ran.push_back("showStorageManager");
            }));
            // Cancel has no handler, so cancelling this menu adds nothing to ran, unlike the sheet
            // path below.
            menu->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
            // Anchors the action-sheet style alert at the Actions button, as a pad needs for this
            // style.
            menu->popoverPresentationController()->setBarButtonItem(actionButton);
            presentViewController(menu, true);
        }
    }
    // Matches by title rather than index, so the order of buttons on the sheet does not matter.
    // Cancel and any other title record "nothing".
    void clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t index) override {
        std::string title = sheet.buttonTitleAtIndex(index);
        if (title == "WiFi Server") ran.push_back("runHttpServer");
        else if (title == "Storage Service") ran.push_back("showStorageManager");
        else ran.push_back("nothing");
    }
};

// One row of the presentation table: the device settings to apply and the route name the test
// expects to observe.
struct RoadCase {
    const char* name;
    UIUserInterfaceIdiom idiom;
    const char* version;
    bool landscape;
    // "view", "window", "item" (an action sheet shown so), or "controller".
    const char* expected;
};

class Roads : public UIFixture {};

// Each case shows the screen afresh and taps Actions. It then names the route from whatever alert
// or controller ended up on screen.
TEST_F(Roads, ActionsMenuFollowsIdiomVersionAndOrientation) {
    const RoadCase cases[] = {
        {"phone", UIUserInterfaceIdiom::Phone, "7.1", false, "view"},
        {"phone on 8", UIUserInterfaceIdiom::Phone, "8.0", false, "view"},
        {"pad before 3.2 answers no idiom", UIUserInterfaceIdiom::Pad, "3.1", false, "view"},
        {"pad 5.1 portrait", UIUserInterfaceIdiom::Pad, "5.1", false, "window"},
        {"pad 5.1 landscape", UIUserInterfaceIdiom::Pad, "5.1", true, "item"},
        {"pad 6.1", UIUserInterfaceIdiom::Pad, "6.1", false, "item"},
        {"pad 7.1 landscape", UIUserInterfaceIdiom::Pad, "7.1", true, "item"},
        {"pad 8.0 landscape", UIUserInterfaceIdiom::Pad, "8.0", true, "item"},
        {"pad 8.0 portrait", UIUserInterfaceIdiom::Pad, "8.0", false, "controller"},
    };
    for (const auto& c : cases) {
        // The reset clears the previous case's orientation and alerts. Without it, a landscape
        // case would leak into the next portrait one.
        UIApplication::resetForTesting();
        auto& device = UIDevice::currentDevice();
        device.setUserInterfaceIdiom(c.idiom);
        device.setSystemVersion(c.version);
        // Only landscape is set explicitly; portrait cases rely on the orientation left by the
        // reset.
        if (c.landscape) UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeRight);
        auto screen = std::make_shared<ActionsScreen>();
        auto w = show(UINavigationController::withRootViewController(screen));
        ASSERT_TRUE(screen->actionButton->tap()) << c.name;
        std::string got;
        auto& alerts = UIApplication::sharedApplication().shownAlerts();
        // Sheets show up in shownAlerts; the alert-controller route leaves that list empty and is
        // detected below.
        if (!alerts.empty()) {
            auto sheet = std::dynamic_pointer_cast<UIActionSheet>(alerts.front());
            switch (sheet->presentation().kind) {
                case UIActionSheet::PresentationKind::InView:
                    // An in-view sheet counts as "window" when its view is the one show returned,
                    // and as "view" otherwise.
                    got = sheet->presentation().view.lock() == w ? "window" : "view";
                    break;
                case UIActionSheet::PresentationKind::FromBarButtonItem:
                    got = sheet->presentation().barButtonItem.lock() == screen->actionButton ? "item" : "other item";
                    break;
                default: got = "other";
            }
        } else if (std::dynamic_pointer_cast<UIAlertController>(w->topController())) {
            got = "controller";
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Drives both versions on both idioms through the console. It checks that the same choice records
// the same handler and that cancelling leaves nothing shown.
TEST_F(Roads, BothRoadsReachTheSameActionsThroughTheConsole) {
    for (const char* version : {"7.1", "8.0"}) {
        for (auto idiom : {UIUserInterfaceIdiom::Phone, UIUserInterfaceIdiom::Pad}) {
            UIApplication::resetForTesting();
            UIDevice::currentDevice().setUserInterfaceIdiom(idiom);
            UIDevice::currentDevice().setSystemVersion(version);
            auto screen = std::make_shared<ActionsScreen>();
            auto w = show(UINavigationController::withRootViewController(screen));
            Console console;
            ASSERT_TRUE(console.execute("tap Actions").ok);
            std::string shown = console.render();
            bool pad = idiom == UIUserInterfaceIdiom::Pad;
            // A pad menu renders its cancel as "[Cancel (outside)]"; a phone renders a plain
            // "[Cancel]".
            EXPECT_NE(shown.find(pad ? "[Cancel (outside)]" : "[Cancel]"), std::string::npos) << shown;
            ASSERT_TRUE(console.execute("tap Storage Service").ok) << version;
            ASSERT_TRUE(console.execute("tap Actions").ok);
            // A pad is cancelled with "back", a phone by tapping Cancel.
            ASSERT_TRUE(console.execute(pad ? "back" : "tap Cancel").ok) << version << shown;
            EXPECT_EQ(screen->ran.front(), "showStorageManager") << version;
            // For example, 7.1 pad takes the sheet route, and its cancel records "nothing", giving
            // 2 entries. 8.0 pad takes the alert controller, whose Cancel records nothing, giving
            // 1.
            EXPECT_EQ(screen->ran.size(), std::string(version) == "8.0" && pad ? 1u : 2u)
                << "a cancelled alert controller runs no handler of ours";
            EXPECT_TRUE(UIApplication::sharedApplication().shownAlerts().empty());
            EXPECT_EQ(w->topController(), w->rootViewController());
        }
    }
}

// The detail pane takes the split view's button into its toolbar.
class DetailPane : public UIViewController, public UISplitViewControllerDelegate {
public:
    std::shared_ptr<UIToolbar> toolbar = std::make_shared<UIToolbar>();
    std::vector<std::string> calls;
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        view()->addSubview(toolbar);
    }
    void willHideViewController(UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& button,
                                const std::shared_ptr<UIPopoverController>& popover) override {
        // The button goes in front of any existing items, and the popover is kept so the test can
        // inspect it after the button is tapped.
        calls.push_back("willHide");
        button->setTitle("Documents");
        auto items = toolbar->items();
        items.insert(items.begin(), button);
        toolbar->setItems(items);
        this->popover = popover;
    }
    void willShowViewController(UISplitViewController&, UIViewController&, const std::shared_ptr<UIBarButtonItem>& button) override {
        calls.push_back("willShow");
        auto items = toolbar->items();
        // The erase removes every occurrence of this button, and the popover is dropped to match
        // the hidden state ending.
        std::erase(items, button);
        toolbar->setItems(items);
        popover.reset();
    }
    std::shared_ptr<UIPopoverController> popover;
};

// Starts in portrait on a pad, opens the master in the popover, then rotates to landscape and
// checks that everything is undone.
TEST_F(Roads, SplitViewHidesTheMasterInPortrait) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    auto journal = makeJournal();
    auto master = std::make_shared<RecordingController>("Master", journal);
    auto nav = UINavigationController::withRootViewController(master);
    auto detail = std::make_shared<DetailPane>();
    auto split = std::make_shared<UISplitViewController>();
    split->setViewControllers({nav, detail});
    split->setDelegate(detail);
    auto w = show(split);
    // The first show in portrait hides the master at once, so exactly one willHide arrives before
    // any rotation.
    EXPECT_EQ(detail->calls, (std::vector<std::string>{"willHide"}));
    EXPECT_TRUE(split->isMasterHidden());
    ASSERT_EQ(detail->toolbar->items().size(), 1u);
    EXPECT_EQ(detail->toolbar->items()[0]->title(), "Documents");
    // A hidden master is not loaded into a column, so it must not report being on screen.
    EXPECT_FALSE(master->isOnScreen()) << "a hidden master is not on screen";

    // The button shows the master in the popover.
    journal->clear();
    // The tapped button is the one willHide inserted. Showing the master in the popover gives it a
    // full appear pair.
    detail->toolbar->items()[0]->tap();
    ASSERT_TRUE(detail->popover);
    EXPECT_TRUE(detail->popover->isPopoverVisible());
    EXPECT_EQ(*journal, (std::vector<std::string>{"Master.viewWillAppear", "Master.viewDidAppear"}));
    EXPECT_EQ(UIApplication::sharedApplication().shownPopovers().size(), 1u);

    // Landscape: the popover goes, the master comes back, the button goes.
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    // Rotating produces exactly one willShow, which removes the button and drops the kept popover.
    EXPECT_EQ(detail->calls, (std::vector<std::string>{"willHide", "willShow"}));
    EXPECT_FALSE(split->isMasterHidden());
    EXPECT_TRUE(detail->toolbar->items().empty());
    EXPECT_TRUE(UIApplication::sharedApplication().shownPopovers().empty());
    EXPECT_TRUE(master->isOnScreen());
    EXPECT_EQ(nav->view()->superview(), split->view()) << "the master is back in its column";
    EXPECT_EQ(detail->view()->frame().origin.x, 321);
}

TEST_F(Roads, PopoversAreForPadsOnly) {
    // The idiom is not Pad at this point, so creating a popover throws; after switching to Pad,
    // the same call succeeds.
    EXPECT_THROW(UIPopoverController::withContentViewController(std::make_shared<UIViewController>()), Exception);
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    EXPECT_TRUE(UIPopoverController::withContentViewController(std::make_shared<UIViewController>()));
}

}  // namespace
