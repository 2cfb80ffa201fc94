/*
 * Shows a menu of actions on a screen, choosing how from the device and system. presentActionMenu
 * uses actionMenuUsesAlertController to pick between an alert controller in action-sheet style and
 * the older action sheet; presentActionSheet then picks where the sheet hangs. Both paths take the
 * same screen, items, cancel title and anchor, and showFromAnchor turns an anchor into a bar
 * button item, a rectangle of the screen's view, or the whole view. Only the sheet path returns
 * its sheet: its taps go to the delegate, while alert actions run the items' own functions.
 */
#include "ActionMenu.h"

#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIPopoverPresentationController.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

// Orientation comes from the status bar, so it follows the interface rather than how the device is
// held.
bool isLandscape() { return UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication().statusBarOrientation()); }

void showFromAnchor(UIActionSheet& sheet, UIViewController& screen, const ActionMenuAnchor& anchor) {
    // A bar button item wins over a rectangle; with neither, the sheet is not anchored and shows
    // in the screen's view.
    if (anchor.barButtonItem) sheet.showFromBarButtonItem(anchor.barButtonItem, true);
    else if (anchor.rect) sheet.showFromRect(*anchor.rect, screen.view(), true);
    else sheet.showInView(screen.view());
}

}  // namespace

bool actionMenuUsesAlertController() {
    const auto& device = UIDevice::currentDevice();
    // All three must hold: a pad on 8.0 in landscape, or a phone on any system, gets the action
    // sheet.
    return device.isPad() && device.systemVersionFloat() >= 8.0f && !isLandscape();
}

std::shared_ptr<UIActionSheet> presentActionMenu(UIViewController& screen, std::weak_ptr<UIActionSheetDelegate> delegate,
                                                 const std::string& title, const std::vector<ActionMenuItem>& items,
                                                 const std::string& cancelTitle, const ActionMenuAnchor& anchor) {
    if (actionMenuUsesAlertController()) {
        auto controller = UIAlertController::alertControllerWithTitle(title, std::nullopt, UIAlertControllerStyle::ActionSheet);
        for (const auto& item : items)
            controller->addAction(UIAlertAction::actionWithTitle(item.title, UIAlertActionStyle::Default,
                                                                 [run = item.run](UIAlertAction&) {
                                                                     if (run) run();
                                                                 }));
        // The cancel action has no handler and is always added after every item.
        controller->addAction(UIAlertAction::actionWithTitle(cancelTitle, UIAlertActionStyle::Cancel));
        controller->setModalPresentationStyle(UIModalPresentationStyle::Popover);
        auto popover = controller->popoverPresentationController();
        if (anchor.barButtonItem) {
            popover->setBarButtonItem(anchor.barButtonItem);
        } else {
            popover->setSourceView(screen.view());
            // A popover needs a source: without an anchor rectangle it points at the whole view's
            // bounds.
            popover->setSourceRect(anchor.rect.value_or(screen.view()->bounds()));
        }
        screen.presentViewController(controller, true);
        // Null tells the caller an alert controller was shown, so there is no sheet to keep.
        return nullptr;
    }
    return presentActionSheet(screen, std::move(delegate), title, items, cancelTitle, anchor);
}

std::shared_ptr<UIActionSheet> presentActionSheet(UIViewController& screen, std::weak_ptr<UIActionSheetDelegate> delegate,
                                                  const std::string& title, const std::vector<ActionMenuItem>& items,
                                                  const std::string& cancelTitle, const ActionMenuAnchor& anchor) {
    std::vector<std::string> titles;
    // Only the titles, in item order, reach the sheet; the items' functions are not used here, so
    // the delegate must act on the tapped index or title.
    for (const auto& item : items) titles.push_back(item.title);
    auto sheet = UIActionSheet::create(title, std::move(delegate), cancelTitle, std::nullopt, titles);
    sheet->setActionSheetStyle(UIActionSheetStyle::Default);
    const auto& device = UIDevice::currentDevice();
    if (!device.isPad()) {
        sheet->showInView(screen.view());
    } else if (device.systemVersion() == "5.1") {
        auto window = screen.view()->window();
        // Without a window the sheet falls back to the anchor, as in landscape.
        if (isLandscape() || !window) showFromAnchor(*sheet, screen, anchor);
        else sheet->showInView(window);
    } else {
        showFromAnchor(*sheet, screen, anchor);
    }
    return sheet;
}
