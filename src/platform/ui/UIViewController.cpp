/*
 * Implements view controllers: lazy view loading, parent–child containment, modal presentation,
 * and the appearance callbacks that tie these together. A view is created on first access through
 * loadView and then viewDidLoad. beginAppearanceTransition and endAppearanceTransition step the
 * controller through appearing and disappearing states and forward the calls to children whose
 * views sit inside its own. Presentation runs from the outermost container, adds the presented
 * view to the window and pairs the appearance calls on both sides; dismissal removes the whole
 * chain presented above. Process-wide observers hear each completed transition.
 */
#include "UIViewController.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "MainThreadCheck.h"
#include "UIBarButtonItem.h"
#include "UIDevice.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverPresentationController.h"
#include "UIScreen.h"
#include "UISplitViewController.h"
#include "UITabBarController.h"
#include "UITabBarItem.h"
#include "UIToolbar.h"
#include "UIView.h"
#include "UIWindow.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform {

UIViewController::UIViewController() = default;

UIViewController::~UIViewController() {
    // The view's back link is cleared so that its nextResponder stops reaching this controller.
    if (view_) view_->setOwningViewController(nullptr);
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        uiAssertMainThread("UIViewController::view");
        loadView();
        // When loadView installs no view, a plain view with the application frame is set, so
        // viewDidLoad always has one.
        if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame()));
        viewDidLoad();
    }
    return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
    // The old view loses its back link; shared_from_this requires this controller to be owned by a
    // shared_ptr.
    if (view_) view_->setOwningViewController(nullptr);
    view_ = std::move(view);
    if (view_) view_->setOwningViewController(shared_from_this());
}

void UIViewController::loadView() {
    auto v = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    // The root view stretches with its superview in both directions.
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(v);
}

void UIViewController::didReceiveMemoryWarning() {
    // The view is unloaded only below system version 6, and only when it is loaded and outside any
    // window; viewWillUnload and viewDidUnload bracket the release.
    if (UIDevice::currentDevice().systemMajorVersion() >= 6) return;
    if (!view_ || view_->window()) return;
    viewWillUnload();
    view_->setOwningViewController(nullptr);
    view_.reset();
    viewDidUnload();
}

void UIViewController::deliverMemoryWarning() {
    // keep holds this controller alive through the callbacks. Children are copied before the walk,
    // and the presented controller is warned last.
    auto keep = sharedAs<UIViewController>();
    didReceiveMemoryWarning();
    auto children = children_;
    for (auto& c : children) c->deliverMemoryWarning();
    if (presented_) presented_->deliverMemoryWarning();
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    uiAssertMainThread("UIViewController appearance");
    auto keep = sharedAs<UIViewController>();
    if (isAppearing) {
        // A repeated call in the same direction is ignored, so nested containers can forward
        // freely. Appearing loads the view first so viewWillAppear can use it.
        if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared) return;
        view();
        appearance_ = AppearanceState::Appearing;
        transitionAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == AppearanceState::Disappearing || appearance_ == AppearanceState::Disappeared) return;
        appearance_ = AppearanceState::Disappearing;
        transitionAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // Only children whose views lie inside this view are reached.
    for (auto& c : appearanceChildren()) c->beginAppearanceTransition(isAppearing, animated);
}

namespace {

// One process-wide registry under a single mutex. Ids count up from 1 and are never reused.
struct AppearanceObservers {
    std::mutex mutex;
    UIViewController::AppearanceObserverId nextId = 1;
    std::map<UIViewController::AppearanceObserverId, std::shared_ptr<UIViewController::AppearanceObserver>> observers;
};

AppearanceObservers& appearanceObservers() {
    // The registry is never deleted, so it stays usable during program exit.
    static auto* observers = new AppearanceObservers;
    return *observers;
}

// Calls run outside the lock over a snapshot, so an observer may add or remove observers. An
// observer removed mid-loop is skipped because its id is checked again before each call. One added
// mid-loop is not called this time.
void tellAppearanceObservers(UIViewController& controller, bool appeared) {
    auto& all = appearanceObservers();
    std::vector<std::pair<UIViewController::AppearanceObserverId, std::shared_ptr<UIViewController::AppearanceObserver>>>
        current;
    {
        std::lock_guard lock(all.mutex);
        if (all.observers.empty()) return;
        current.assign(all.observers.begin(), all.observers.end());
    }
    for (auto& [id, observer] : current) {
        {
            std::lock_guard lock(all.mutex);
            if (!all.observers.contains(id)) continue;
        }
        (*observer)(controller, appeared);
    }
}

}  // namespace

UIViewController::AppearanceObserverId UIViewController::addAppearanceObserver(AppearanceObserver observer) {
    auto& all = appearanceObservers();
    std::lock_guard lock(all.mutex);
    const AppearanceObserverId id = all.nextId++;
    all.observers.emplace(id, std::make_shared<AppearanceObserver>(std::move(observer)));
    return id;
}

void UIViewController::removeAppearanceObserver(AppearanceObserverId id) {
    auto& all = appearanceObservers();
    std::lock_guard lock(all.mutex);
    all.observers.erase(id);
}

void UIViewController::endAppearanceTransition() {
    // Nothing happens unless a begin call is pending. Observers hear the outcome after
    // viewDidAppear or viewDidDisappear, with the animated flag that begin stored.
    auto keep = sharedAs<UIViewController>();
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(transitionAnimated_);
        tellAppearanceObservers(*this, true);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(transitionAnimated_);
        tellAppearanceObservers(*this, false);
    } else {
        return;
    }
    for (auto& c : appearanceChildren()) c->endAppearanceTransition();
}

// Children that are unloaded, or whose views are outside this view, are left out, so an off-screen
// child of a container gets no appearance calls.
std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    if (!view_) return out;
    for (auto& c : children_) {
        if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c);
    }
    return out;
}

void UIViewController::setTitle(std::string title) {
    title_ = title;
    // This creates the navigation item when missing, but the tab bar item is updated only if it
    // exists; a later tabBarItem() starts from title_.
    navigationItem()->setTitle(title);
    if (tabBarItem_) tabBarItem_->setTitle(std::move(title));
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<UINavigationItem>(title_);
    return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<UITabBarItem>(title_);
    return tabBarItem_;
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated) {
    toolbarItems_ = std::move(items);
    // The toolbar is updated only when the direct parent is a navigation controller and this
    // controller is its top.
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(parent_.lock())) {
        if (nav->topViewController().get() == this) nav->toolbar()->setItems(toolbarItems_, animated);
    }
}

std::shared_ptr<UIBarButtonItem> UIViewController::editButtonItem() {
    if (!editButtonItem_) {
        // The action captures a weak reference, so the item held by this controller does not keep
        // the controller alive; a tap toggles editing with animation.
        std::weak_ptr<UIViewController> weak = sharedAs<UIViewController>();
        editButtonItem_ = UIBarButtonItem::itemWithTitle(editing_ ? "Done" : "Edit",
                                                         editing_ ? UIBarButtonItemStyle::Done : UIBarButtonItemStyle::Bordered,
                                                         [weak](UIBarButtonItem&) {
                                                             if (auto self = weak.lock()) self->setEditing(!self->isEditing(), true);
                                                         });
        editButtonItem_->setIsEditButton(true);
    }
    return editButtonItem_;
}

void UIViewController::setEditing(bool editing, bool) {
    // The edit button's title and style are kept in step with the flag; the animated flag is
    // ignored.
    editing_ = editing;
    if (editButtonItem_) {
        editButtonItem_->setTitle(editing ? "Done" : "Edit");
        editButtonItem_->setStyle(editing ? UIBarButtonItemStyle::Done : UIBarButtonItemStyle::Bordered);
    }
}

void UIViewController::adoptChild(const std::shared_ptr<UIViewController>& child) {
    if (!child) return;
    // The child leaves any other parent first. It is listed once even if it is added twice, and
    // its back link is set last.
    if (auto old = child->parent_.lock(); old && old.get() != this) old->releaseChild(child);
    if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.push_back(child);
    child->parent_ = sharedAs<UIViewController>();
}

void UIViewController::releaseChild(const std::shared_ptr<UIViewController>& child) {
    if (!child) return;
    std::erase(children_, child);
    // The back link is cleared only when it still points here.
    if (child->parent_.lock().get() == this) child->parent_.reset();
}

void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
    uiAssertMainThread("UIViewController::addChildViewController");
    // Null and self are ignored. The child hears willMoveToParentViewController before it is
    // linked.
    if (!child || child.get() == this) return;
    child->willMoveToParentViewController(sharedAs<UIViewController>());
    adoptChild(child);
}

void UIViewController::removeFromParentViewController() {
    uiAssertMainThread("UIViewController::removeFromParentViewController");
    auto parent = parent_.lock();
    if (!parent) return;
    auto self = sharedAs<UIViewController>();
    // The controller is unlinked first, and didMoveToParentViewController(nullptr) follows.
    parent->releaseChild(self);
    didMoveToParentViewController(nullptr);
}

void UIViewController::transitionFromViewController(const std::shared_ptr<UIViewController>& from,
                                                    const std::shared_ptr<UIViewController>& to, double duration,
                                                    unsigned, std::function<void()> animations,
                                                    std::function<void(bool)> completion) {
    uiAssertMainThread("UIViewController::transitionFromViewController");
    auto self = sharedAs<UIViewController>();
    // Both controllers must already be children of this one; otherwise this throws.
    if (!from || !to || from->parent_.lock() != self || to->parent_.lock() != self) {
        throw Exception("NSInvalidArgumentException",
                        "Children view controllers must have a common parent view controller when calling "
                        "transitionFromViewController:toViewController:duration:options:animations:completion:");
    }
    // Any positive duration counts as animated. Appearance calls happen only while this controller
    // is on screen.
    const bool animated = duration > 0;
    const bool onScreen = isOnScreen();
    // This is read before anything changes, and stays null when from's view was never loaded; in
    // that case to's view is not added anywhere.
    auto superview = from->isViewLoaded() ? from->view()->superview() : nullptr;
    if (onScreen) {
        from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    if (superview) superview->addSubview(to->view());
    // The animations block runs synchronously, and from's view is removed afterwards.
    if (animations) animations();
    if (from->isViewLoaded()) from->view()->removeFromSuperview();
    if (onScreen) {
        from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
    if (!completion) return;
    // completion is queued on the main run loop with true, so it runs after this call returns.
    RunLoop::main().performAfter(0, nullptr, "UIViewController.transition",
                                 [completion = std::move(completion)] { completion(true); });
}

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
    // A child inside a presented container reports that container's presenter.
    for (auto c = std::const_pointer_cast<UIViewController>(sharedAs<UIViewController>()); c; c = c->parentViewController()) {
        if (auto p = c->presenting_.lock()) return p;
    }
    return nullptr;
}

namespace {
template <typename T>
std::shared_ptr<T> nearest(const UIViewController* start) {
    auto c = start->parentViewController();
    if (!c) {
        // A presented screen belongs to the containers of its presenter.
        if (auto presenting = start->presentingViewController()) {
            if (auto t = std::dynamic_pointer_cast<T>(presenting)) return t;
            c = presenting->parentViewController();
        }
    }
    for (; c; c = c->parentViewController()) {
        if (auto t = std::dynamic_pointer_cast<T>(c)) return t;
    }
    return nullptr;
}
}  // namespace

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
    return nearest<UINavigationController>(this);
}

std::shared_ptr<UISplitViewController> UIViewController::splitViewController() const {
    return nearest<UISplitViewController>(this);
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
    return nearest<UITabBarController>(this);
}

std::shared_ptr<UIPopoverPresentationController> UIViewController::popoverPresentationController() {
    // The object exists only for the popover style and is created on the first call.
    if (presentationStyle_ != UIModalPresentationStyle::Popover) return nullptr;
    if (!popoverPresentation_) popoverPresentation_ = std::make_shared<UIPopoverPresentationController>();
    return popoverPresentation_;
}

bool UIViewController::coversPresentingController() const {
    // On a pad, sheets and popovers leave the presenter in view, so the presenter gets no
    // disappear calls.
    bool pad = UIDevice::currentDevice().isPad();
    switch (presentationStyle_) {
        case UIModalPresentationStyle::FullScreen:
        case UIModalPresentationStyle::CurrentContext: return true;
        case UIModalPresentationStyle::PageSheet:
        case UIModalPresentationStyle::FormSheet:
        case UIModalPresentationStyle::Popover: return !pad;
    }
    return true;
}

CGRect UIViewController::presentedFrame(const UIViewController& presented) const {
    CGRect screen = UIScreen::mainScreen().bounds();
    if (!UIDevice::currentDevice().isPad()) return screen;
    switch (presented.presentationStyle_) {
        case UIModalPresentationStyle::FormSheet:
            // On a 768 by 1024 screen, a form sheet gets origin (114,202) and size 540x620.
            return CGRectMake((screen.size.width - 540) / 2, (screen.size.height - 620) / 2, 540, 620);
        case UIModalPresentationStyle::PageSheet:
            return CGRectMake((screen.size.width - 768) / 2, 0, 768, screen.size.height);
        case UIModalPresentationStyle::Popover:
            // A popover takes its stored size, with its height capped at the screen height.
            return CGRectMake(0, 0, presented.popoverSize_.width, std::min(presented.popoverSize_.height, screen.size.height));
        default: return screen;
    }
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion) {
    uiAssertMainThread("UIViewController::presentViewController");
    if (!controller) return;
    // The outermost container presents.
    auto host = sharedAs<UIViewController>();
    while (auto p = host->parentViewController()) host = p;
    // Presenting the host itself, a child, or a controller that is already presented throws.
    if (controller == host || controller->parentViewController() || !controller->presenting_.expired()) {
        throw Exception("NSInvalidArgumentException", "Application tried to present modally an active controller.");
    }
    // When the host is already presenting, or is not in a window, a warning is logged and the call
    // returns without running completion.
    if (host->presented_) {
        log("Warning: Attempt to present a view controller on a view controller which is already presenting");
        return;
    }
    auto window = host->isViewLoaded() ? host->view()->window() : nullptr;
    if (!window) {
        log("Warning: Attempt to present a view controller whose presenter's view is not in the window hierarchy!");
        return;
    }
    controller->willBePresented();
    host->presented_ = controller;
    controller->presenting_ = host;
    auto v = controller->view();
    v->setFrame(presentedFrame(*controller));
    window->addSubview(v);
    window->didPresent(controller);
    // The host's disappearance both begins and ends before the presented controller's, so the
    // presented viewDidAppear comes last.
    bool covers = controller->coversPresentingController();
    if (covers) host->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    if (covers) host->endAppearanceTransition();
    controller->endAppearanceTransition();
    if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    uiAssertMainThread("UIViewController::dismissViewControllerAnimated");
    // Starting here and walking up the parents, the first controller that presents dismisses what
    // it presented. Failing that, the one that presented it does the dismissing.
    for (auto c = sharedAs<UIViewController>(); c; c = c->parentViewController()) {
        if (c->presented_) {
            c->dismissPresented(animated, std::move(completion));
            return;
        }
        if (auto presenting = c->presenting_.lock()) {
            presenting->dismissPresented(animated, std::move(completion));
            return;
        }
    }
}

void UIViewController::dismissPresented(bool animated, std::function<void()> completion) {
    auto first = presented_;
    if (!first) return;
    auto self = sharedAs<UIViewController>();
    // Everything presented above goes too, top first.
    std::vector<std::shared_ptr<UIViewController>> chain;
    // The chain follows presented_ links outward from the first presented controller.
    for (auto c = first; c; c = c->presented_) chain.push_back(c);
    bool covers = first->coversPresentingController();
    // Disappearance begins top first, and the presenter reappears only if the first presented
    // controller covered it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->beginAppearanceTransition(false, animated);
    if (covers) beginAppearanceTransition(true, animated);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto& c = *it;
        c->endAppearanceTransition();
        if (c->isViewLoaded()) {
            // The window is read before removal, since window() returns nullptr afterwards.
            auto w = c->view()->window();
            c->view()->removeFromSuperview();
            if (w) w->didDismiss(c.get());
        }
        c->presenting_.reset();
    }
    // The forward links are cleared only after every presenting_ link is gone.
    for (auto& c : chain) c->presented_.reset();
    presented_.reset();
    if (covers) endAppearanceTransition();
    if (completion) completion();
}

unsigned UIViewController::supportedInterfaceOrientations() {
    // Phones leave out the upside-down portrait orientation.
    return UIDevice::currentDevice().isPad()
               ? UIInterfaceOrientationMaskAll
               : (UIInterfaceOrientationMaskAll & ~UIInterfaceOrientationMaskPortraitUpsideDown);
}

void UIViewController::willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration) {
    // Rotation calls go only to children whose views sit inside this view.
    for (auto& c : appearanceChildren()) c->willRotateToInterfaceOrientation(to, duration);
}

void UIViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    for (auto& c : appearanceChildren()) c->didRotateFromInterfaceOrientation(from);
}

UIInterfaceOrientation UIViewController::interfaceOrientation() const {
    return UIApplication::sharedApplication().statusBarOrientation();
}

std::shared_ptr<UIResponder> UIViewController::nextResponder() const {
    // The view's superview is tried first, then the parent controller, then the presenter.
    if (view_) {
        if (auto s = view_->superview()) return s;
    }
    if (auto p = parent_.lock()) return p;
    return presenting_.lock();
}

}  // namespace platform
