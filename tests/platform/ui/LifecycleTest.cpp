// The order of the appearance callbacks when screens are pushed, popped,
// presented and dismissed, and the rules that guard those moves.

#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITabBarController.h"

using namespace platform;
using namespace uitest;

namespace {

// Every controller made here writes to one shared journal. take() returns and clears it, so each
// expectation sees only the events since the previous take.
class Lifecycle : public UIFixture {
protected:
    Journal journal = makeJournal();
    std::shared_ptr<RecordingController> make(const std::string& name) {
        return std::make_shared<RecordingController>(name, journal);
    }
    std::vector<std::string> take() {
        auto out = *journal;
        journal->clear();
        return out;
    }
};

using Events = std::vector<std::string>;

TEST_F(Lifecycle, WindowShowsItsRootOnce) {
    auto a = make("A");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    // Showing the window loads and appears the root. Calling makeKeyAndVisible again must not
    // replay any of it.
    EXPECT_EQ(take(), (Events{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
    w->makeKeyAndVisible();
    EXPECT_TRUE(take().empty());
}

TEST_F(Lifecycle, PushAndPopRunInThePlatformOrder) {
    auto a = make("A");
    auto b = make("B");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    take();

    // The pushed screen loads first. The two screens' will and did callbacks then interleave, the
    // outgoing one before the incoming one at each stage.
    nav->pushViewController(b, true);
    EXPECT_EQ(take(), (Events{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear", "A.viewDidDisappear",
                              "B.viewDidAppear"}));
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(b->navigationController(), nav);

    // A pop returns the removed screen and clears its navigationController. A pop at the root
    // returns nullptr and emits nothing.
    auto popped = nav->popViewControllerAnimated(true);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(take(), (Events{"B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear", "A.viewDidAppear"}));
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr) << "the root stays";
    EXPECT_TRUE(take().empty());
}

TEST_F(Lifecycle, PopToRootSkipsTheMiddleScreens) {
    auto a = make("A"), b = make("B"), c = make("C");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    take();
    // Returns the removed screens bottom to top. Only the visible C and the root A get callbacks;
    // B, never on screen, hears nothing.
    auto popped = nav->popToRootViewControllerAnimated(true);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], b);
    EXPECT_EQ(popped[1], c);
    EXPECT_EQ(take(), (Events{"C.viewWillDisappear", "A.viewWillAppear", "C.viewDidDisappear", "A.viewDidAppear"}));
}

// Before the stack is in a window, a push loads no view. After show, only the top screen B loads,
// and A stays unloaded.
TEST_F(Lifecycle, PushingOffScreenLoadsNothing) {
    auto a = make("A"), b = make("B");
    auto nav = UINavigationController::withRootViewController(a);
    nav->pushViewController(b, false);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(b->isViewLoaded());
    auto w = show(nav);
    EXPECT_EQ(take(), (Events{"B.viewDidLoad", "B.viewWillAppear", "B.viewDidAppear"}));
    EXPECT_FALSE(a->isViewLoaded());
}

// Pushing an already-stacked screen throws NSInvalidArgumentException. So does pushing a screen
// owned by another stack, or pushing a navigation controller.
TEST_F(Lifecycle, PushingTheSameScreenTwiceRaises) {
    auto a = make("A"), b = make("B");
    auto nav = UINavigationController::withRootViewController(a);
    nav->pushViewController(b, false);
    try {
        nav->pushViewController(b, false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    }
    auto other = UINavigationController::withRootViewController(make("C"));
    EXPECT_THROW(other->pushViewController(a, false), Exception) << "a screen lives in one stack";
    EXPECT_THROW(nav->pushViewController(other, false), Exception) << "a navigation controller is never pushed";
}

// The completion runs synchronously, after the presented screen's viewDidAppear. Presenting
// through A lands on the navigation controller, the outermost container.
TEST_F(Lifecycle, PresentAndDismissCoverTheScreenBelow) {
    auto a = make("A"), m = make("M");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    take();
    bool presented = false, dismissed = false;
    a->presentViewController(m, true, [&] {
        presented = true;
        journal->push_back("completion");
    });
    EXPECT_TRUE(presented);
    EXPECT_EQ(take(), (Events{"M.viewDidLoad", "A.viewWillDisappear", "M.viewWillAppear", "A.viewDidDisappear",
                              "M.viewDidAppear", "completion"}));
    EXPECT_EQ(nav->presentedViewController(), m) << "the outermost container presents";
    EXPECT_EQ(m->presentingViewController(), nav);
    EXPECT_EQ(w->topController(), m);

    // The presented screen dismisses itself; the presenter comes back.
    m->dismissViewControllerAnimated(true, [&] {
        dismissed = true;
        journal->push_back("completion");
    });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(take(), (Events{"M.viewWillDisappear", "A.viewWillAppear", "M.viewDidDisappear", "A.viewDidAppear",
                              "completion"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(m->presentingViewController(), nullptr);
    EXPECT_EQ(w->topController(), nav);
}

// A form sheet on a pad covers only part of the screen, so the presenter A gets no disappear or
// appear callbacks either way.
TEST_F(Lifecycle, FormSheetOnAPadLeavesThePresenterOnScreen) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    auto a = make("A"), m = make("M");
    auto w = show(a);
    take();
    m->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    a->presentViewController(m, true);
    EXPECT_EQ(take(), (Events{"M.viewDidLoad", "M.viewWillAppear", "M.viewDidAppear"}));
    EXPECT_EQ(m->view()->frame().size, (CGSize{540, 620}));
    a->dismissViewControllerAnimated(true);
    EXPECT_EQ(take(), (Events{"M.viewWillDisappear", "M.viewDidDisappear"}));
}

// Dismissing from the bottom presenter removes M and N together. Only the visible N and the
// returning A get callbacks.
TEST_F(Lifecycle, DismissingTakesEverythingPresentedAbove) {
    auto a = make("A"), m = make("M"), n = make("N");
    auto w = show(a);
    a->presentViewController(m, false);
    m->presentViewController(n, false);
    take();
    a->dismissViewControllerAnimated(false);
    // M went off screen when N covered it; it hears nothing more.
    EXPECT_EQ(take(), (Events{"N.viewWillDisappear", "A.viewWillAppear", "N.viewDidDisappear", "A.viewDidAppear"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(m->presentedViewController(), nullptr);
    EXPECT_TRUE(w->presentedControllers().empty());
}

// A presenter outside a window only logs and presents nothing. A second present while one is up is
// refused with a log, and its completion never runs.
TEST_F(Lifecycle, PresentingTwiceOrOffScreenIsRefused) {
    auto a = make("A"), m = make("M"), n = make("N");
    LogCapture log;
    a->presentViewController(m, false);  // not in a window
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_TRUE(log.contains("not in the window hierarchy"));
    auto w = show(a);
    a->presentViewController(m, false);
    bool ran = false;
    a->presentViewController(n, false, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(a->presentedViewController(), m);
    EXPECT_TRUE(log.contains("already presenting"));
}

// The second tab loads its view only when first selected, then swaps appearance in the same
// interleaved order as a push.
TEST_F(Lifecycle, TabSwitchMovesAppearance) {
    auto a = make("A"), b = make("B");
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({a, b});
    auto w = show(tabs);
    EXPECT_EQ(take(), (Events{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
    EXPECT_TRUE(tabs->tapTab(1));
    EXPECT_EQ(take(), (Events{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear", "A.viewDidDisappear",
                              "B.viewDidAppear"}));
    EXPECT_EQ(b->tabBarController(), tabs);
}

// The hidden A unloads only when the version is set below 6.0. The visible B keeps its view, and
// popping back reloads A before any appearance callback.
TEST_F(Lifecycle, MemoryWarningUnloadsHiddenViewsOnOldSystems) {
    auto a = make("A"), b = make("B");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    nav->pushViewController(b, false);
    take();

    UIDevice::currentDevice().setSystemVersion("7.1");
    UIApplication::sharedApplication().deliverMemoryWarning();
    EXPECT_TRUE(a->isViewLoaded()) << "from 6.0 on views stay";

    UIDevice::currentDevice().setSystemVersion("5.1");
    UIApplication::sharedApplication().deliverMemoryWarning();
    EXPECT_EQ(take(), (Events{"A.viewDidUnload"}));
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_TRUE(b->isViewLoaded()) << "the visible screen keeps its view";
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(take(), (Events{"A.viewDidLoad", "B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear",
                              "A.viewDidAppear"}));
}

// A transition between two children swaps their views within the parent and runs the animation
// block synchronously. The completion runs only later, from the run loop.
TEST_F(Lifecycle, ATransitionBetweenChildrenSwapsTheirViewsAndAppearance) {
    auto parent = make("P");
    auto a = make("A");
    auto b = make("B");
    parent->addChildViewController(a);
    parent->view()->addSubview(a->view());
    parent->addChildViewController(b);
    auto w = show(parent);
    take();
    bool finished = false;
    bool animated = false;
    // The completion stores its flag argument, so finished becomes true only when the run loop
    // reports that the transition is done.
    parent->transitionFromViewController(a, b, 0.3, UIViewAnimationOptionTransitionCrossDissolve,
                                         [&] { animated = true; }, [&](bool done) { finished = done; });
    EXPECT_TRUE(animated);
    EXPECT_EQ(take(), (Events{"A.viewWillDisappear", "B.viewDidLoad", "B.viewWillAppear", "A.viewDidDisappear",
                              "B.viewDidAppear"}));
    EXPECT_EQ(b->view()->superview(), parent->view());
    EXPECT_FALSE(a->view()->superview());
    EXPECT_FALSE(finished) << "the completion comes from the run loop, after the call";
    RunLoop::main().runUntil([&] { return finished; }, 5);
    EXPECT_TRUE(finished);

    // A controller that was never added as a child is refused with an exception.
    auto stranger = make("S");
    EXPECT_THROW(parent->transitionFromViewController(b, stranger, 0, 0, nullptr, nullptr), Exception)
        << "both must be children of the one that transitions";
}

// Tapping the edit item toggles editing, and the item switches to the "Done" title and Done style
// while editing.
TEST_F(Lifecycle, TitleAndEditButtonFollowTheScreen) {
    auto a = make("A");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    a->setTitle("Documents");
    EXPECT_EQ(a->navigationItem()->title(), "Documents");
    auto edit = a->editButtonItem();
    EXPECT_EQ(edit->title(), "Edit");
    EXPECT_TRUE(edit->tap());
    EXPECT_TRUE(a->isEditing());
    EXPECT_EQ(edit->title(), "Done");
    EXPECT_EQ(edit->style(), UIBarButtonItemStyle::Done);
    edit->tap();
    EXPECT_FALSE(a->isEditing());
}

// The back button takes its title from the screen below. A left bar item hides the back button and
// makes tapBackButton fail until the item is removed.
TEST_F(Lifecycle, BackButtonTakesTheLowerTitle) {
    auto a = make("Documents"), b = make("Sub");
    auto nav = UINavigationController::withRootViewController(a);
    auto w = show(nav);
    EXPECT_FALSE(nav->showsBackButton());
    nav->pushViewController(b, false);
    EXPECT_TRUE(nav->showsBackButton());
    EXPECT_EQ(nav->backButtonTitle(), "Documents");
    b->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitle("Left", UIBarButtonItemStyle::Plain));
    EXPECT_FALSE(nav->showsBackButton()) << "a left item takes the back button's place";
    EXPECT_FALSE(nav->tapBackButton());
    b->navigationItem()->setLeftBarButtonItem(nullptr);
    EXPECT_TRUE(nav->tapBackButton());
    EXPECT_EQ(nav->topViewController(), a);
}

}  // namespace

TEST_F(Lifecycle, AppearanceObserversHearEveryScreenAfterItsOwnCallback) {
    auto a = make("A"), b = make("B");
    auto nav = UINavigationController::withRootViewController(a);
    // The observer records every screen's appear or disappear, after that screen's own
    // did-callback.
    auto observer = UIViewController::addAppearanceObserver([this](UIViewController& c, bool appeared) {
        journal->push_back(c.title() + (appeared ? ".observedAppear" : ".observedDisappear"));
    });
    auto w = show(nav);
    // The navigation controller itself is a screen too (its title is empty).
    EXPECT_EQ(take(), (Events{"A.viewDidLoad", "A.viewWillAppear", ".observedAppear", "A.viewDidAppear",
                              "A.observedAppear"}));
    nav->pushViewController(b, false);
    EXPECT_EQ(take(), (Events{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear", "A.viewDidDisappear",
                              "A.observedDisappear", "B.viewDidAppear", "B.observedAppear"}));

    // An observer that removes another while they are called: the removed
    // one is not called any more.
    UIViewController::AppearanceObserverId second = 0;
    // This observer reads second by reference, so at call time it sees the id assigned below, not
    // 0.
    auto first = UIViewController::addAppearanceObserver([&](UIViewController&, bool) {
        UIViewController::removeAppearanceObserver(second);
        journal->push_back("first");
    });
    second = UIViewController::addAppearanceObserver([&](UIViewController&, bool) { journal->push_back("second"); });
    // Removing the first observer leaves only first and second for the pop below.
    UIViewController::removeAppearanceObserver(observer);
    nav->popViewControllerAnimated(false);
    // Once first has removed second during dispatch, second is never called. first itself runs
    // twice, on B's disappear and on A's appear.
    EXPECT_EQ(take(), (Events{"B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear", "first",
                              "A.viewDidAppear", "first"}));
    UIViewController::removeAppearanceObserver(first);
    // With every observer removed, only the screens' own callbacks remain.
    nav->pushViewController(b, false);
    EXPECT_EQ(take(), (Events{"A.viewWillDisappear", "B.viewWillAppear", "A.viewDidDisappear", "B.viewDidAppear"}));
}
