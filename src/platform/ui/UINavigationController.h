#pragma once

// A stack of screens with a navigation bar (the top screen's title and
// buttons, a back button to the one below) and an optional toolbar (the top
// screen's toolbar items; hidden by default).
//
// Push and pop run the appearance callbacks at once, in the platform's
// order: the new screen's viewDidLoad (first time), old viewWillDisappear,
// new viewWillAppear, old viewDidDisappear, new viewDidAppear.

#include <memory>
#include <vector>

#include "UIViewController.h"

namespace platform {

class UINavigationBar;
class UIToolbar;
class UINavigationController;

class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    virtual void willShowViewController(UINavigationController&, UIViewController&, bool animated) {}
    virtual void didShowViewController(UINavigationController&, UIViewController&, bool animated) {}
};

class UINavigationController : public UIViewController {
public:
    UINavigationController();
    // Makes the controller with its root screen (initWithRootViewController:).
    static std::shared_ptr<UINavigationController> withRootViewController(std::shared_ptr<UIViewController> root);

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    std::shared_ptr<UIViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top screen, or what it (or this controller) presents.
    std::shared_ptr<UIViewController> visibleViewController() const;

    // Pushing a screen that is already in a stack (or anywhere else in a
    // container) raises NSInvalidArgumentException, as on the platform.
    void pushViewController(std::shared_ptr<UIViewController> controller, bool animated);
    // Pops the top screen; nullptr (nothing happens) when only the root is left.
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToViewController(const std::shared_ptr<UIViewController>& controller,
                                                                       bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    std::shared_ptr<UINavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    std::shared_ptr<UIToolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);

    std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UINavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The back button as a person sees it: shown when there is a screen to
    // go back to, the top item does not hide it and no left item replaces
    // it. Its title: the lower screen's back item's title, else its title,
    // else "Back".
    bool showsBackButton() const;
    std::string backButtonTitle() const;
    // A tap on the back button: pops the top screen. Answers false when no
    // back button is shown.
    bool tapBackButton();

    void loadView() override;
    void viewDidLoad() override;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;
    void setEditing(bool editing, bool animated) override;

private:
    void installTopView();
    void layoutContent();
    void transition(const std::shared_ptr<UIViewController>& from, const std::shared_ptr<UIViewController>& to,
                    bool animated);
    void syncBars();

    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UINavigationBar> navigationBar_;
    std::shared_ptr<UIToolbar> toolbar_;
    bool navigationBarHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<UINavigationControllerDelegate> delegate_;
};

}  // namespace platform
