#pragma once

// A screen: it owns a view (made on first use: loadView, then viewDidLoad),
// hears when it comes on and goes off screen (viewWillAppear, viewDidAppear,
// viewWillDisappear, viewDidDisappear), has a title, a navigation item with
// its bar buttons, toolbar items, an editing state with the standard
// Edit/Done button, and presents other screens modally.
//
// Subclasses override the hooks and call the base class's version first, as
// on the platform (UITableViewController's viewWillAppear loads its table,
// for one).
//
// Appearance: containers (window, navigation, split view, tab bar,
// presentation, popover) tell their visible children when they appear and
// disappear; a controller passes it on to appearanceChildren(), which by
// default are the child view controllers whose views lie in its view.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Geometry.h"
#include "UIApplication.h"
#include "UIResponder.h"

namespace platform {

class UIView;
class UINavigationItem;
class UITabBarItem;
class UIBarButtonItem;
class UINavigationController;
class UISplitViewController;
class UITabBarController;
class UIPopoverPresentationController;

enum class UIModalPresentationStyle { FullScreen, PageSheet, FormSheet, CurrentContext, Popover };
enum class UIModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

class UIViewController : public UIResponder {
public:
    enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

    UIViewController();
    ~UIViewController() override;

    // The view, loaded on first use.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<UIView> view);
    // Makes the view. The default makes a plain view of the screen's
    // application frame; subclasses make their own and call setView.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillUnload() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    // Memory pressure. On systems before 6.0 the default releases the view
    // when it is not in a window (viewWillUnload, viewDidUnload); the next
    // use of view() loads it again.
    virtual void didReceiveMemoryWarning();
    // Delivers a memory warning to this controller, its children and what it presents.
    void deliverMemoryWarning();

    // Process-wide appearance observers: called on the main thread right
    // after a controller's viewDidAppear (appeared true) or viewDidDisappear
    // (false) has run, whatever the controller's class, before its children
    // hear of it. An observer is removed by the id addAppearanceObserver
    // answered; one removed while observers are being called is not called
    // again.
    using AppearanceObserver = std::function<void(UIViewController& controller, bool appeared)>;
    using AppearanceObserverId = std::uint64_t;
    static AppearanceObserverId addAppearanceObserver(AppearanceObserver observer);
    static void removeAppearanceObserver(AppearanceObserverId id);

    // Appearance transitions (called by containers).
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    AppearanceState appearanceState() const { return appearance_; }
    bool isOnScreen() const { return appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing; }
    virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const;

    // Title (also the navigation item's title) and bar items.
    const std::string& title() const { return title_; }
    virtual void setTitle(std::string title);
    std::shared_ptr<UINavigationItem> navigationItem();
    std::shared_ptr<UITabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<UITabBarItem> item) { tabBarItem_ = std::move(item); }
    const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
    // The standard Edit/Done button: its title follows isEditing(), and a
    // tap calls setEditing(!isEditing(), true).
    std::shared_ptr<UIBarButtonItem> editButtonItem();

    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);

    // Containment.
    std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(std::shared_ptr<UIViewController> child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<UIViewController>&) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<UIViewController>&) {}
    // transitionFromViewController:toViewController:duration:options:
    // animations:completion:. Both must be children of this controller
    // (NSInvalidArgumentException otherwise). `to`'s view takes the place of
    // `from`'s in its superview; while this controller is on screen, `from`
    // hears that it disappears and `to` that it appears. Nothing is drawn:
    // `animations` runs at once, and the completion (finished: true) runs
    // from the main run loop afterwards, as after the platform's animation.
    void transitionFromViewController(const std::shared_ptr<UIViewController>& from,
                                      const std::shared_ptr<UIViewController>& to, double duration,
                                      unsigned options, std::function<void()> animations,
                                      std::function<void(bool finished)> completion);
    // The nearest navigation / split view / tab bar controller above this
    // one (for a presented screen: above the screen that presented it).
    std::shared_ptr<UINavigationController> navigationController() const;
    std::shared_ptr<UISplitViewController> splitViewController() const;
    std::shared_ptr<UITabBarController> tabBarController() const;

    // Modal presentation. The presenting controller is the outermost
    // container of this one. Presenting while it already presents another
    // screen, or while its view is not in a window, logs a warning and does
    // nothing, as the platform does. Transitions run at once; the
    // completion runs after the presented screen's viewDidAppear.
    void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion = {});
    void presentModalViewController(std::shared_ptr<UIViewController> controller, bool animated) {
        presentViewController(std::move(controller), animated);
    }
    // Dismisses what this controller (or its nearest container) presents,
    // or, for a presented controller, itself; with everything above it.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimated(animated); }
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const;
    UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }
    UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(UIModalTransitionStyle style) { transitionStyle_ = style; }
    // The anchor of a presentation in a popover (only for the Popover style).
    std::shared_ptr<UIPopoverPresentationController> popoverPresentationController();
    // Whether this presented screen hides the one below it (full screen
    // presentations do; sheets on a pad and alerts do not).
    virtual bool coversPresentingController() const;

    // Size in a popover (both names of the platform share one value).
    CGSize contentSizeForViewInPopover() const { return popoverSize_; }
    void setContentSizeForViewInPopover(CGSize size) { popoverSize_ = size; }
    CGSize preferredContentSize() const { return popoverSize_; }
    void setPreferredContentSize(CGSize size) { popoverSize_ = size; }

    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool on) { hidesBottomBarWhenPushed_ = on; }

    // Rotation. The answers are the platform's defaults; the toolkit turns
    // the interface whatever they say (the console's rotate command).
    virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
        return o == UIInterfaceOrientation::Portrait;
    }
    virtual bool shouldAutorotate() { return true; }
    virtual unsigned supportedInterfaceOrientations();
    virtual UIInterfaceOrientation preferredInterfaceOrientationForPresentation() {
        return UIInterfaceOrientation::Portrait;
    }
    // Passed on to appearanceChildren() by default.
    virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration);
    virtual void didRotateFromInterfaceOrientation(UIInterfaceOrientation from);
    UIInterfaceOrientation interfaceOrientation() const;

    std::shared_ptr<UIResponder> nextResponder() const override;

protected:
    // Checks made just before this controller is presented (an alert
    // controller checks its popover anchor here). May throw.
    virtual void willBePresented() {}
    // For containers: adopt or release a child without the containment
    // callbacks of addChildViewController.
    void adoptChild(const std::shared_ptr<UIViewController>& child);
    void releaseChild(const std::shared_ptr<UIViewController>& child);
    // Sets the frame of a presented view by its presentation style.
    CGRect presentedFrame(const UIViewController& presented) const;

private:
    void dismissPresented(bool animated, std::function<void()> completion);

    std::shared_ptr<UIView> view_;
    std::string title_;
    std::shared_ptr<UINavigationItem> navigationItem_;
    std::shared_ptr<UITabBarItem> tabBarItem_;
    std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems_;
    std::shared_ptr<UIBarButtonItem> editButtonItem_;
    bool editing_ = false;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool transitionAnimated_ = false;
    std::weak_ptr<UIViewController> parent_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    UIModalPresentationStyle presentationStyle_ = UIModalPresentationStyle::FullScreen;
    UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyle::CoverVertical;
    std::shared_ptr<UIPopoverPresentationController> popoverPresentation_;
    CGSize popoverSize_{320, 1100};
    bool hidesBottomBarWhenPushed_ = false;
};

}  // namespace platform
