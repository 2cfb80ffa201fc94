/*
 * Builds an alert or action-sheet controller and decides how a person's taps end it. Actions and
 * text fields have their rules enforced as they are added. Before presentation, a pad action sheet
 * must carry a popover anchor. A tap on an action, or for a pad sheet a touch outside it, goes
 * through finish(), which dismisses the controller and runs the chosen action's handler only in
 * the dismissal's completion.
 */
#include "UIAlertController.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIDevice.h"
#include "UIPopoverPresentationController.h"
#include "UITextField.h"
#include "platform/Error.h"

namespace platform {

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                               std::optional<std::string> message,
                                                                               UIAlertControllerStyle style) {
    auto c = std::make_shared<UIAlertController>(style);
    c->title_ = std::move(title);
    c->message_ = std::move(message);
    return c;
}

UIAlertController::UIAlertController(UIAlertControllerStyle style) : style_(style) {
    // Sheets hang in a popover on a pad; on a phone they slide up from the bottom.
    if (style == UIAlertControllerStyle::ActionSheet) setModalPresentationStyle(UIModalPresentationStyle::Popover);
}

void UIAlertController::addAction(std::shared_ptr<UIAlertAction> action) {
    // A null action is ignored. A cancel-style action is rejected when one is already stored, so
    // at most one cancel action ever reaches actions_.
    if (!action) return;
    if (action->style() == UIAlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(), [](auto& a) { return a->style() == UIAlertActionStyle::Cancel; }))
        throw Exception("NSInternalInconsistencyException",
                        "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
    actions_.push_back(std::move(action));
}

void UIAlertController::addTextFieldWithConfigurationHandler(std::function<void(UITextField&)> configure) {
    if (style_ != UIAlertControllerStyle::Alert)
        throw Exception("NSInternalInconsistencyException",
                        "Text fields can only be added to an alert controller of style UIAlertControllerStyleAlert");
    auto f = std::make_shared<UITextField>(CGRectMake(0, 0, 260, 30));
    // The configure callback runs on the 260 by 30 field before it is stored, so its settings are
    // in place by the time textFields() returns it.
    if (configure) configure(*f);
    textFields_.push_back(f);
}

void UIAlertController::willBePresented() {
    // Only a pad action sheet needs the anchor; alerts and phone sheets return without checking.
    if (style_ != UIAlertControllerStyle::ActionSheet || !UIDevice::currentDevice().isPad()) return;
    auto anchor = popoverPresentationController();
    if (!anchor || !anchor->hasAnchor())
        throw Exception("NSGenericException",
                        "Your application has presented a UIAlertController of style "
                        "UIAlertControllerStyleActionSheet. The modalPresentationStyle of a UIAlertController with "
                        "this style is UIModalPresentationPopover. You must provide location information for this "
                        "popover through the alert controller's popoverPresentationController.");
}

bool UIAlertController::showsAction(const UIAlertAction& action) const {
    return !(style_ == UIAlertControllerStyle::ActionSheet && action.style() == UIAlertActionStyle::Cancel &&
             UIDevice::currentDevice().isPad());
}

void UIAlertController::finish(const std::shared_ptr<UIAlertAction>& action) {
    auto self = sharedAs<UIAlertController>();
    // The action is captured by shared_ptr, so it stays alive until the completion runs. A null
    // action only dismisses.
    dismissViewControllerAnimated(true, [action] {
        if (action && action->handler()) action->handler()(*action);
    });
}

bool UIAlertController::tapAction(const std::shared_ptr<UIAlertAction>& action) {
    uiAssertMainThread("UIAlertController::tapAction");
    // Unpresented, disabled or hidden cases are refused before the membership search. An action
    // that belongs to another controller is refused too, so a tap never runs a foreign handler.
    if (!action || !presentingViewController() || !action->isEnabled() || !showsAction(*action)) return false;
    if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
    finish(action);
    return true;
}

bool UIAlertController::tapOutside() {
    uiAssertMainThread("UIAlertController::tapOutside");
    if (!presentingViewController() || style_ != UIAlertControllerStyle::ActionSheet || !UIDevice::currentDevice().isPad())
        return false;
    auto it = std::find_if(actions_.begin(), actions_.end(), [](auto& a) { return a->style() == UIAlertActionStyle::Cancel; });
    // With no cancel action, finish receives nullptr and the sheet is only dismissed.
    finish(it == actions_.end() ? nullptr : *it);
    return true;
}

}  // namespace platform
