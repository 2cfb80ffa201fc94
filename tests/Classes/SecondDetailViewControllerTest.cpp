// The iPad pane that hosts the web browser: its own navigation controller
// over the whole pane, and the popover button in its navigation bar.

#include "ViewerTestSupport.h"
#include "Classes/SecondDetailViewController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIView.h"

using namespace platform;
using namespace shelltest;
using namespace viewertest;

namespace {

// Counts its viewWillAppear calls, so the test can tell whether the browser hosted inside the pane
// was brought on view. It calls the base first so the platform's own appearance handling still
// runs.
class AppearanceRecorder : public UIViewController {
public:
    void viewWillAppear(bool animated) override {
        UIViewController::viewWillAppear(animated);
        ++appeared;
    }
    // Starts at zero and goes up once per viewWillAppear.
    int appeared = 0;
};

using SecondDetailTest = ShellFixture;

// create() must load the pane's view at once and build a navigation controller whose only screen
// is the browser, with the pane as its delegate. The controller's view must fill the pane: its
// size equals the pane's bounds, and its centre is half of them. For a pane 700 by 1000 that is a
// centre of (350, 500).
TEST_F(SecondDetailTest, TheNavigationControllerCoversThePaneWithTheBrowserAsRoot) {
    auto browser = std::make_shared<AppearanceRecorder>();
    browser->setTitle("Web");
    auto pane = SecondDetailViewController::create(browser);
    EXPECT_TRUE(pane->isViewLoaded());
    EXPECT_EQ(pane->webDownloadViewController(), browser);
    auto nav = pane->navigationController();
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->topViewController(), browser);
    EXPECT_EQ(nav->delegate(), pane);
    EXPECT_EQ(pane->navigationBar(), nav->navigationBar());
    auto inner = nav->view();
    EXPECT_EQ(inner->superview(), pane->view());
    CGRect bounds = pane->view()->bounds();
    EXPECT_EQ(inner->frame().size.width, bounds.size.width);
    EXPECT_EQ(inner->frame().size.height, bounds.size.height);
    EXPECT_EQ(inner->center().x, bounds.size.width / 2);
    EXPECT_EQ(inner->center().y, bounds.size.height / 2);

    // Shown as the detail, the browser inside comes on view too.
    setDevice(UIUserInterfaceIdiom::Pad);
    // Staging the pane as the iPad detail must pass appearance down through the navigation
    // controller to the browser. EXPECT_GE allows that to happen more than once.
    PadStage pad(pane);
    EXPECT_GE(browser->appeared, 1);
    EXPECT_TRUE(browser->isOnScreen());
}

// The button goes onto the browser's own navigation item, because that item is the bar's top item.
// Invalidating with the same button takes it off again.
TEST_F(SecondDetailTest, ThePopoverButtonIsTheLeftButtonOfTheTopItem) {
    auto browser = std::make_shared<UIViewController>();
    auto pane = SecondDetailViewController::create(browser);
    auto button = UIBarButtonItem::itemWithTitle("Documents", UIBarButtonItemStyle::Bordered);
    pane->showRootPopoverButtonItem(button);
    EXPECT_EQ(pane->navigationBar()->topItem(), browser->navigationItem());
    EXPECT_EQ(browser->navigationItem()->leftBarButtonItem(), button);
    // The same button that was shown is passed, which is what clears it.
    pane->invalidateRootPopoverButtonItem(button);
    EXPECT_FALSE(browser->navigationItem()->leftBarButtonItem());
    EXPECT_TRUE(pane->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeLeft));
}

// Without a browser the navigation controller still exists, with an empty stack. Showing and
// invalidating the button must then leave the bar with no top item, rather than failing.
TEST_F(SecondDetailTest, APaneWithoutABrowserHasNowhereToPutTheButton) {
    auto pane = SecondDetailViewController::create(nullptr);
    EXPECT_FALSE(pane->webDownloadViewController());
    ASSERT_TRUE(pane->navigationController());
    EXPECT_TRUE(pane->navigationController()->viewControllers().empty());
    auto button = UIBarButtonItem::itemWithTitle("Documents", UIBarButtonItemStyle::Bordered);
    pane->showRootPopoverButtonItem(button);
    pane->invalidateRootPopoverButtonItem(button);
    EXPECT_FALSE(pane->navigationBar()->topItem());
}

}  // namespace
