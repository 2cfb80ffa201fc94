/*
 * Specialises the file browser for the Documents folder. It supplies the root title and makes each
 * deeper folder level another RootViewController. It appends a flexible space and an "iCloud"
 * button to the inherited toolbar; the button pushes an iCloud browser onto the navigation stack.
 */
#include "RootViewController.h"

#include "icloud/ICloudViewController.h"
#include "platform/Bundle.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"

using namespace platform;

RootViewController::RootViewController() = default;

std::string RootViewController::rootTitle() const { return localizedString("Documents"); }

std::shared_ptr<FileBrowserViewController> RootViewController::makeFolderLevel() const {
    // A new level is of this same class, so it keeps this class's overrides rather than falling
    // back to the base browser's.
    return std::make_shared<RootViewController>();
}

std::vector<std::shared_ptr<UIBarButtonItem>> RootViewController::makeToolbarItems() {
    auto items = FileBrowserViewController::makeToolbarItems();
    // The flexible space takes up the free width, so the "iCloud" button ends up at the far end of
    // the toolbar, after the inherited buttons.
    items.push_back(UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace));
    items.push_back(UIBarButtonItem::itemWithTitle(localizedString("iCloud"), UIBarButtonItemStyle::Bordered,
                                                   targetAction(sharedAs<RootViewController>(), &RootViewController::showICloudDrive)));
    return items;
}

void RootViewController::showICloudDrive() {
    auto nav = navigationController();
    // Without a navigation controller there is nothing to push onto, so the button does nothing.
    if (!nav) return;
    auto browser = std::make_shared<ICloudViewController>();
    // The iPad's panes show what the iCloud browser opens too.
    handDownTo(*browser);
    nav->pushViewController(browser, true);
}
