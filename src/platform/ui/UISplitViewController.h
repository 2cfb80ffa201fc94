#pragma once

// Two screens side by side (pad): the master on the left, the detail on the
// right. In portrait the master column is hidden: the delegate gets a bar
// button item (to put in the detail screen's bar) and the popover in which
// the master shows when that button is tapped; in landscape the master
// comes back and the delegate is told to take the button away.

#include <memory>
#include <optional>
#include <vector>

#include "UIApplication.h"
#include "UIViewController.h"

namespace platform {

class UIBarButtonItem;
class UIPopoverController;
class UISplitViewController;

class UISplitViewControllerDelegate {
public:
    virtual ~UISplitViewControllerDelegate() = default;
    // splitViewController:willHideViewController:withBarButtonItem:forPopoverController:
    virtual void willHideViewController(UISplitViewController&, UIViewController& master,
                                        const std::shared_ptr<UIBarButtonItem>& barButtonItem,
                                        const std::shared_ptr<UIPopoverController>& popover) {}
    // splitViewController:willShowViewController:invalidatingBarButtonItem:
    virtual void willShowViewController(UISplitViewController&, UIViewController& master,
                                        const std::shared_ptr<UIBarButtonItem>& barButtonItem) {}
    // splitViewController:shouldHideViewController:inOrientation:. Empty: not
    // implemented (the master hides in portrait).
    virtual std::optional<bool> shouldHideViewController(UISplitViewController&, UIViewController& master,
                                                         UIInterfaceOrientation orientation) {
        return std::nullopt;
    }
};

class UISplitViewController : public UIViewController {
public:
    UISplitViewController();

    // Master first, detail second.
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return panes_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
    std::shared_ptr<UIViewController> masterViewController() const { return panes_.empty() ? nullptr : panes_[0]; }
    std::shared_ptr<UIViewController> detailViewController() const { return panes_.size() < 2 ? nullptr : panes_[1]; }

    std::shared_ptr<UISplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UISplitViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // True while the master column is hidden (portrait).
    bool isMasterHidden() const { return masterHidden_; }
    // The button and popover handed to the delegate when the master hid.
    std::shared_ptr<UIBarButtonItem> masterBarButtonItem() const { return barButtonItem_; }
    std::shared_ptr<UIPopoverController> masterPopoverController() const { return popover_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;
    void willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration) override;

private:
    void layoutPanes();
    void updateMasterVisibility(UIInterfaceOrientation orientation);

    std::vector<std::shared_ptr<UIViewController>> panes_;
    std::weak_ptr<UISplitViewControllerDelegate> delegate_;
    bool masterHidden_ = false;
    bool decided_ = false;
    std::shared_ptr<UIBarButtonItem> barButtonItem_;
    std::shared_ptr<UIPopoverController> popover_;
};

}  // namespace platform
