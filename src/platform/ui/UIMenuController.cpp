/*
 * Holds the state of one shared edit menu: a target rectangle, a weakly held target view and a
 * visible flag. The offered commands are never stored. Each call to visibleCommands asks the
 * application's current first responder again, so showing the menu and tapping a command both act
 * on whatever that responder can perform at that moment.
 */
#include "UIMenuController.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIApplication.h"
#include "UIView.h"

namespace platform {

UIMenuController& UIMenuController::sharedMenuController() {
    static UIMenuController menu;
    return menu;
}

// Assigning a default-constructed menu clears the rectangle, drops the target view and hides the
// menu in one step.
void UIMenuController::reset() { *this = UIMenuController(); }

void UIMenuController::setTargetRect(CGRect rect, const std::shared_ptr<UIView>& view) {
    targetRect_ = rect;
    targetView_ = view;
}

std::vector<UIEditAction> UIMenuController::visibleCommands() const {
    std::vector<UIEditAction> out;
    auto responder = UIApplication::sharedApplication().firstResponder();
    if (!responder) return out;
    // The list is fixed, so the result keeps this order whatever the responder allows; with no
    // first responder it is empty.
    for (auto a : {UIEditAction::Cut, UIEditAction::Copy, UIEditAction::Paste, UIEditAction::Delete, UIEditAction::Select,
                   UIEditAction::SelectAll}) {
        if (responder->canPerformAction(a)) out.push_back(a);
    }
    return out;
}

void UIMenuController::setMenuVisible(bool visible, bool) {
    uiAssertMainThread("UIMenuController::setMenuVisible");
    // The animated flag is ignored. A request to show with nothing on offer leaves the menu
    // hidden.
    visible_ = visible && !visibleCommands().empty();
}

bool UIMenuController::tapCommand(UIEditAction action) {
    uiAssertMainThread("UIMenuController::tapCommand");
    if (!visible_) return false;
    auto commands = visibleCommands();
    // The commands are checked again at tap time, because the first responder may have changed
    // since the menu was shown.
    if (std::find(commands.begin(), commands.end(), action) == commands.end()) return false;
    // The menu is hidden before perform runs, so the responder's action already sees it gone.
    visible_ = false;
    if (auto responder = UIApplication::sharedApplication().firstResponder()) responder->perform(action);
    return true;
}

const char* UIMenuController::commandTitle(UIEditAction action) {
    switch (action) {
        case UIEditAction::Cut: return "Cut";
        case UIEditAction::Copy: return "Copy";
        case UIEditAction::Paste: return "Paste";
        case UIEditAction::Delete: return "Delete";
        case UIEditAction::Select: return "Select";
        case UIEditAction::SelectAll: return "Select All";
    }
    // This is reached only by a value outside the six listed actions.
    return "";
}

}  // namespace platform
