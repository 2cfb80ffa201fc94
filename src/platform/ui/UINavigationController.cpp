/*
 * Manages a stack of view controllers whose top screen's view fills this controller's view,
 * between a navigation bar and a toolbar. Every change to the stack goes through transition. It
 * runs the delegate calls and the appearance callbacks in order, installs the new top view and
 * retires the old one, then adopts or releases child controllers. The bar pulls its items from the
 * stack through a callback. The toolbar is pushed the top screen's items by syncBars.
 */
#include "UINavigationController.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIBarButtonItem.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UIToolbar.h"
#include "UIView.h"
#include "platform/Error.h"

namespace platform {

UINavigationController::UINavigationController() = default;

std::shared_ptr<UINavigationController> UINavigationController::withRootViewController(
    std::shared_ptr<UIViewController> root) {
    auto nav = std::make_shared<UINavigationController>();
    // A null root leaves the stack empty.
    if (root) nav->setViewControllers({std::move(root)});
    return nav;
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
    if (!navigationBar_) {
        navigationBar_ = std::make_shared<UINavigationBar>();
        // The source holds the controller weakly, because the controller owns the bar and a strong
        // capture would keep both alive. Once the controller is gone, the bar sees no items.
        std::weak_ptr<UINavigationController> weak = sharedAs<UINavigationController>();
        navigationBar_->setItemSource([weak] {
            std::vector<std::shared_ptr<UINavigationItem>> items;
            if (auto self = weak.lock()) {
                // Items come in stack order, bottom first, so the bar's top item is the top
                // screen's.
                for (auto& c : self->stack_) items.push_back(c->navigationItem());
            }
            return items;
        });
    }
    return navigationBar_;
}

std::shared_ptr<UIToolbar> UINavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = std::make_shared<UIToolbar>();
        // The toolbar is created lazily; if it is created after screens are pushed, it starts with
        // the top screen's items.
        if (auto top = topViewController()) toolbar_->setItems(top->toolbarItems());
    }
    return toolbar_;
}

void UINavigationController::loadView() {
    auto v = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(v);
}

void UINavigationController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->addSubview(navigationBar());
    view()->addSubview(toolbar());
    // Hidden flags set before the view loaded are only stored, so they are applied here.
    toolbar()->setHidden(toolbarHidden_);
    navigationBar()->setHidden(navigationBarHidden_);
    installTopView();
}

void UINavigationController::layoutContent() {
    if (!isViewLoaded()) return;
    CGRect b = view()->bounds();
    // Bars are 44 points high. For example, with bounds 320×480, the bar shown and the toolbar
    // hidden, top is 44, bottom is 0 and the content frame is (0, 44, 320, 436).
    double top = navigationBarHidden_ ? 0 : 44;
    double bottom = toolbarHidden_ ? 0 : 44;
    // Both bars are framed even when hidden, so showing one later needs only a relayout.
    navigationBar()->setFrame(CGRectMake(0, 0, b.size.width, 44));
    toolbar()->setFrame(CGRectMake(0, b.size.height - 44, b.size.width, 44));
    if (auto topVC = topViewController(); topVC && topVC->isViewLoaded()) {
        // std::max keeps the height at 0 when the bars take more than the bounds.
        topVC->view()->setFrame(CGRectMake(0, top, b.size.width, std::max(0.0, b.size.height - top - bottom)));
    }
}

void UINavigationController::installTopView() {
    if (!isViewLoaded()) return;
    auto topVC = topViewController();
    for (auto& c : stack_) {
        // Only views of stack screens that sit directly in this view are removed; a view moved
        // elsewhere is left alone.
        if (c != topVC && c->isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
    }
    if (topVC) {
        auto v = topVC->view();
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Inserting at index 0 keeps the content below the bar and toolbar subviews.
        if (v->superview().get() != view().get()) view()->insertSubview(v, 0);
    }
    layoutContent();
    syncBars();
}

void UINavigationController::syncBars() {
    // Only the toolbar needs pushing here, because the bar reads the stack itself.
    if (auto topVC = topViewController()) toolbar()->setItems(topVC->toolbarItems());
    else toolbar()->setItems({});
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    // A chain presented by this controller wins over the top screen; either way, the deepest
    // presented controller is returned.
    if (auto p = presentedViewController()) {
        while (p->presentedViewController()) p = p->presentedViewController();
        return p;
    }
    auto topVC = topViewController();
    if (topVC && topVC->presentedViewController()) {
        auto p = topVC->presentedViewController();
        while (p->presentedViewController()) p = p->presentedViewController();
        return p;
    }
    return topVC;
}

void UINavigationController::transition(const std::shared_ptr<UIViewController>& from,
                                        const std::shared_ptr<UIViewController>& to, bool animated) {
    auto delegate = delegate_.lock();
    // The new screen's view loads first (viewDidLoad before anything disappears).
    if (to && isViewLoaded()) to->view();
    if (delegate && to) delegate->willShowViewController(*this, *to, animated);
    // Appearance callbacks run only while this controller is on screen; a change made offscreen
    // updates views and bars silently.
    bool onScreen = appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    if (onScreen && from && from != to) from->beginAppearanceTransition(false, animated);
    // Without a loaded view there is nothing to install, but the toolbar items still follow the
    // new top.
    if (isViewLoaded()) installTopView();
    else syncBars();
    // The order is: old will-disappear, new will-appear, old did-disappear, new did-appear. When
    // from equals to, none of them run.
    if (onScreen && to && from != to) to->beginAppearanceTransition(true, animated);
    if (onScreen && from && from != to) from->endAppearanceTransition();
    if (onScreen && to && from != to) to->endAppearanceTransition();
    if (from && from != to && from->isViewLoaded() && from->view()->superview().get() == (isViewLoaded() ? view().get() : nullptr))
        from->view()->removeFromSuperview();
    if (delegate && to) delegate->didShowViewController(*this, *to, animated);
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller, bool animated) {
    uiAssertMainThread("UINavigationController::pushViewController");
    // All three checks run before the stack changes, so a throw leaves the controller as it was.
    if (!controller) throw Exception("NSInvalidArgumentException", "Cannot push a nil view controller.");
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        throw Exception("NSInvalidArgumentException", "Pushing the same view controller instance more than once is not supported.");
    if (controller->parentViewController() || controller->presentingViewController() ||
        std::dynamic_pointer_cast<UINavigationController>(controller))
        throw Exception("NSInvalidArgumentException", "Pushing a view controller that is already in a container is not supported.");
    // The old top is read before the push, because after it the new controller is the top.
    auto from = topViewController();
    stack_.push_back(controller);
    adoptChild(controller);
    transition(from, controller, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    uiAssertMainThread("UINavigationController::popViewControllerAnimated");
    // The root is never popped: with one or zero screens, nothing happens.
    if (stack_.size() < 2) return nullptr;
    auto popped = stack_.back();
    stack_.pop_back();
    // The popped screen is released only after transition, so it is still a child while its
    // disappearance callbacks run.
    transition(popped, topViewController(), animated);
    releaseChild(popped);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
    uiAssertMainThread("UINavigationController::popToViewController");
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    // An unknown controller, or one already on top, pops nothing and returns empty.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    // The popped screens are kept bottom first; for example, popping [A, B, C, D] to B returns [C,
    // D].
    std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
    auto from = topViewController();
    stack_.erase(it + 1, stack_.end());
    transition(from, controller, animated);
    // transition removes only the old top's view; any other popped screen whose view still sits
    // here is removed now, then released.
    for (auto& c : popped) {
        if (c->isViewLoaded() && isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
        releaseChild(c);
    }
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    // With only the root left, popToViewController finds it on top and returns empty.
    return popToViewController(stack_.front(), animated);
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
    uiAssertMainThread("UINavigationController::setViewControllers");
    // Nulls and duplicates are rejected before anything changes. An empty list is allowed and
    // leaves no top screen.
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        if (!controllers[i]) throw Exception("NSInvalidArgumentException", "Cannot set a nil view controller.");
        for (std::size_t j = 0; j < i; ++j) {
            if (controllers[j] == controllers[i])
                throw Exception("NSInvalidArgumentException", "The same view controller appears twice in the stack.");
        }
    }
    auto from = topViewController();
    auto old = stack_;
    stack_ = std::move(controllers);
    // Every listed controller is adopted, including ones already in the stack, before transition
    // runs.
    for (auto& c : stack_) adoptChild(c);
    transition(from, topViewController(), animated);
    for (auto& c : old) {
        // Old screens that stay in the new stack keep their parent; only dropped ones are
        // released.
        if (std::find(stack_.begin(), stack_.end(), c) != stack_.end()) continue;
        if (c->isViewLoaded() && isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
        releaseChild(c);
    }
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
    // The flag is stored even before the view loads; viewDidLoad applies it then.
    navigationBarHidden_ = hidden;
    if (isViewLoaded()) {
        navigationBar()->setHidden(hidden);
        layoutContent();
    }
}

void UINavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    if (isViewLoaded()) {
        toolbar()->setHidden(hidden);
        layoutContent();
    }
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const {
    // Only the top screen is handed on as an appearance child, so screens lower in the stack get
    // no callbacks.
    if (auto topVC = topViewController()) return {topVC};
    return {};
}

void UINavigationController::setEditing(bool editing, bool animated) {
    UIViewController::setEditing(editing, animated);
}

bool UINavigationController::showsBackButton() const {
    if (stack_.size() < 2 || navigationBarHidden_) return false;
    auto item = stack_.back()->navigationItem();
    if (item->hidesBackButton()) return false;
    // With leftItemsSupplementBackButton false, any left item takes the back button's place.
    if (!item->leftBarButtonItems().empty() && !item->leftItemsSupplementBackButton()) return false;
    return true;
}

std::string UINavigationController::backButtonTitle() const {
    if (stack_.size() < 2) return {};
    // The title comes from the screen below the top. For example, if its back item is titled
    // "List", that is used; otherwise its own title; otherwise "Back".
    auto below = stack_[stack_.size() - 2]->navigationItem();
    if (auto back = below->backBarButtonItem(); back && !back->title().empty()) return back->title();
    if (!below->title().empty()) return below->title();
    return "Back";
}

bool UINavigationController::tapBackButton() {
    if (!showsBackButton()) return false;
    // This always pops animated; showsBackButton has already ensured there is a screen below.
    popViewControllerAnimated(true);
    return true;
}

}  // namespace platform
