/*
 * Shows the selected child controller, filling its own view except the bottom 49 points. Whenever
 * the shown controller changes, the outgoing and incoming controllers get appearance transitions.
 * selected_ is an index, so replacing the list keeps the index rather than the controller. tapTab
 * wraps setSelectedIndex with the delegate's question beforehand and its notification afterwards.
 */
#include "UITabBarController.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIScreen.h"
#include "UIView.h"

namespace platform {

UITabBarController::UITabBarController() = default;

void UITabBarController::loadView() {
    auto v = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(v);
    install();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
    // An empty list, or any index past the end, gives nullptr.
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

// Example on a 320 x 480 view: the shown view gets 320 x 431. It is inserted at index 0, beneath
// the other subviews. Views of the other tabs are removed only when they are loaded and still
// inside this view.
void UITabBarController::install() {
    if (!isViewLoaded()) return;
    auto shown = selectedViewController();
    for (auto& c : tabs_) {
        if (c != shown && c->isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
    }
    if (shown) {
        auto v = shown->view();
        CGRect b = view()->bounds();
        v->setFrame(CGRectMake(0, 0, b.size.width, std::max(0.0, b.size.height - 49)));
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        if (v->superview().get() != view().get()) view()->insertSubview(v, 0);
    }
}

// The animated flag is not used, and null entries are dropped. An index past the new end falls
// back to 0. Transitions are sent only when the shown controller changes, and removed controllers
// are released after those transitions end.
void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool) {
    uiAssertMainThread("UITabBarController::setViewControllers");
    auto from = selectedViewController();
    bool onScreen = isOnScreen();
    auto old = tabs_;
    tabs_ = std::move(controllers);
    std::erase(tabs_, nullptr);
    for (auto& c : tabs_) adoptChild(c);
    if (selected_ >= tabs_.size()) selected_ = 0;
    auto to = selectedViewController();
    if (onScreen && from && from != to) from->beginAppearanceTransition(false, false);
    install();
    if (onScreen && to && from != to) to->beginAppearanceTransition(true, false);
    if (onScreen && from && from != to) from->endAppearanceTransition();
    if (onScreen && to && from != to) to->endAppearanceTransition();
    for (auto& c : old) {
        if (std::find(tabs_.begin(), tabs_.end(), c) != tabs_.end()) continue;
        if (c->isViewLoaded() && isViewLoaded() && c->view()->superview().get() == view().get()) c->view()->removeFromSuperview();
        releaseChild(c);
    }
}

void UITabBarController::setSelectedIndex(std::size_t index) {
    uiAssertMainThread("UITabBarController::setSelectedIndex");
    // An out-of-range index, or the index already selected, does nothing.
    if (index >= tabs_.size() || index == selected_) return;
    auto from = selectedViewController();
    selected_ = index;
    auto to = selectedViewController();
    bool onScreen = isOnScreen();
    if (isViewLoaded()) to->view();
    if (onScreen && from) from->beginAppearanceTransition(false, false);
    install();
    if (onScreen) to->beginAppearanceTransition(true, false);
    if (onScreen && from) from->endAppearanceTransition();
    if (onScreen) to->endAppearanceTransition();
}

void UITabBarController::setSelectedViewController(const std::shared_ptr<UIViewController>& controller) {
    auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (it != tabs_.end()) setSelectedIndex(static_cast<std::size_t>(it - tabs_.begin()));
}

// didSelectViewController is called, and true answered, even when the tab was already selected.
bool UITabBarController::tapTab(std::size_t index) {
    if (index >= tabs_.size()) return false;
    auto target = tabs_[index];
    auto d = delegate_.lock();
    if (d && !d->shouldSelectViewController(*this, *target).value_or(true)) return false;
    setSelectedIndex(index);
    if (d) d->didSelectViewController(*this, *target);
    return true;
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::appearanceChildren() const {
    if (auto s = selectedViewController()) return {s};
    return {};
}

}  // namespace platform
