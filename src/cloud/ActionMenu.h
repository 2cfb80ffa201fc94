#pragma once

// How a screen shows a menu of actions (an action sheet, or on a pad from
// 8.0 on in portrait an alert controller in action-sheet style), the same
// way on the Documents browser and the cloud browsers:
// - a phone (or a device that does not answer the idiom): the sheet in the
//   screen's view;
// - a pad with system "5.1": in portrait the sheet in the view's window,
//   in landscape from the anchor;
// - a pad from 8.0 on in portrait: an alert controller with the actions in
//   order and "Cancel" last, anchored where the sheet would hang;
// - any other pad: the sheet from the anchor.
// The anchor is a bar button item or a rectangle of the screen's view.
//
// A sheet reports its taps to the delegate (which tells menus apart by
// title); the alert controller's actions run the items' functions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform {
class UIActionSheet;
class UIActionSheetDelegate;
class UIBarButtonItem;
class UIViewController;
}  // namespace platform

struct ActionMenuItem {
    std::string title;  // shown as it is (already localized)
    std::function<void()> run;
};

struct ActionMenuAnchor {
    std::shared_ptr<platform::UIBarButtonItem> barButtonItem;
    std::optional<platform::CGRect> rect;  // in the screen's view, when no bar button item
};

// True where the menu becomes an alert controller.
bool actionMenuUsesAlertController();

// Shows the menu as an action sheet whatever the system, by the sheet's
// rules above (a screen whose menu is never an alert controller).
std::shared_ptr<platform::UIActionSheet> presentActionSheet(platform::UIViewController& screen,
                                                            std::weak_ptr<platform::UIActionSheetDelegate> delegate,
                                                            const std::string& title,
                                                            const std::vector<ActionMenuItem>& items,
                                                            const std::string& cancelTitle,
                                                            const ActionMenuAnchor& anchor);

// Shows the menu; answers the sheet (nothing when an alert controller was
// presented instead).
std::shared_ptr<platform::UIActionSheet> presentActionMenu(platform::UIViewController& screen,
                                                           std::weak_ptr<platform::UIActionSheetDelegate> delegate,
                                                           const std::string& title,
                                                           const std::vector<ActionMenuItem>& items,
                                                           const std::string& cancelTitle,
                                                           const ActionMenuAnchor& anchor);
