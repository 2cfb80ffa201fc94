/*
 * Keeps an action sheet's button titles and its cancel and destructive indices, and runs its life
 * from show to dismissal. Each of the four show entry points packs where the sheet was shown from
 * into a Presentation and hands it to show(). show() notifies the delegate around marking the
 * sheet visible and registering it with the application. A tap on a button, or on a pad a touch
 * outside, reports clickedButtonAtIndex and then goes through dismissWithClickedButtonIndex, which
 * notifies willDismiss and didDismiss around unregistering the sheet. Showing an already visible
 * sheet or dismissing a hidden one does nothing, so the delegate hears each change once.
 */
#include "UIActionSheet.h"

#include "MainThreadCheck.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIToolbar.h"

namespace platform {

// Buttons are added in display order, so the indices follow it. With destructive "Delete", others
// {"Share"} and cancel "Cancel", the indices are 0, 1 and 2, and cancelIndex_ is 2.
std::shared_ptr<UIActionSheet> UIActionSheet::create(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                                                     std::optional<std::string> cancelButtonTitle,
                                                     std::optional<std::string> destructiveButtonTitle,
                                                     std::vector<std::string> otherButtonTitles) {
    auto s = std::make_shared<UIActionSheet>();
    s->title_ = std::move(title);
    s->delegate_ = std::move(delegate);
    if (destructiveButtonTitle) s->destructiveIndex_ = s->addButtonWithTitle(std::move(*destructiveButtonTitle));
    for (auto& t : otherButtonTitles) s->addButtonWithTitle(std::move(t));
    if (cancelButtonTitle) s->cancelIndex_ = s->addButtonWithTitle(std::move(*cancelButtonTitle));
    return s;
}

std::int64_t UIActionSheet::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return static_cast<std::int64_t>(buttons_.size()) - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(std::int64_t index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

// Skips the cancel and destructive indices. For the example above it answers 1; with only a
// destructive and a cancel button it answers -1.
std::int64_t UIActionSheet::firstOtherButtonIndex() const {
    for (std::int64_t i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    }
    return -1;
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view) {
    show({PresentationKind::InView, view, {}, {}, true});
}

void UIActionSheet::showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated) {
    show({PresentationKind::FromBarButtonItem, {}, item, {}, animated});
}

void UIActionSheet::showFromRect(CGRect rect, const std::shared_ptr<UIView>& view, bool animated) {
    show({PresentationKind::FromRect, view, {}, rect, animated});
}

void UIActionSheet::showFromToolbar(const std::shared_ptr<UIToolbar>& toolbar) {
    show({PresentationKind::FromToolbar, toolbar, {}, {}, true});
}

void UIActionSheet::show(Presentation presentation) {
    uiAssertMainThread("UIActionSheet::show");
    if (visible_) return;
    // Holds a strong reference for the length of the call, so the sheet stays alive through the
    // delegate callbacks even if the delegate drops its own reference.
    auto self = sharedAs<UIActionSheet>();
    presentation_ = std::move(presentation);
    auto d = delegate_.lock();
    if (d) d->willPresentActionSheet(*this);
    // visible_ is set between the two callbacks, so the delegate sees isVisible() false in
    // willPresent and true in didPresent.
    visible_ = true;
    UIApplication::sharedApplication().alertDidShow(self);
    if (d) d->didPresentActionSheet(*this);
}

void UIActionSheet::dismissWithClickedButtonIndex(std::int64_t index, bool) {
    uiAssertMainThread("UIActionSheet::dismissWithClickedButtonIndex");
    if (!visible_) return;
    auto self = sharedAs<UIActionSheet>();
    auto d = delegate_.lock();
    if (d) d->willDismissWithButtonIndex(*this, index);
    visible_ = false;
    UIApplication::sharedApplication().alertDidHide(this);
    if (d) d->didDismissWithButtonIndex(*this, index);
}

bool UIActionSheet::showsCancelButton() const { return cancelIndex_ >= 0 && !UIDevice::currentDevice().isPad(); }

bool UIActionSheet::tapButtonAtIndex(std::int64_t index) {
    uiAssertMainThread("UIActionSheet::tapButtonAtIndex");
    if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
    // On a pad the cancel button is not shown, so a tap on its index is refused; tapOutside
    // reports that index instead.
    if (index == cancelIndex_ && !showsCancelButton()) return false;
    auto self = sharedAs<UIActionSheet>();
    if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
    // clickedButtonAtIndex runs first, so the delegate is told of the click while the sheet is
    // still visible.
    dismissWithClickedButtonIndex(index, true);
    return true;
}

bool UIActionSheet::tapOutside() {
    uiAssertMainThread("UIActionSheet::tapOutside");
    if (!visible_ || !UIDevice::currentDevice().isPad()) return false;
    auto self = sharedAs<UIActionSheet>();
    if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, cancelIndex_);
    dismissWithClickedButtonIndex(cancelIndex_, true);
    return true;
}

}  // namespace platform
