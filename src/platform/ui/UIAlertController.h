#pragma once

// An alert or action sheet as a presented screen (systems from 8.0 on):
// title, message, actions with handlers, text fields (alert style only).
// A person taps an action: the controller is dismissed, then the action's
// handler runs. On a pad an action-sheet controller hangs in a popover:
// presenting it without an anchor (its popoverPresentationController's bar
// button item or source view) raises NSGenericException, as the platform
// does, and its cancel action is not shown (a touch outside stands for it).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIAlertAction.h"
#include "UIViewController.h"

namespace platform {

class UITextField;

enum class UIAlertControllerStyle { ActionSheet, Alert };

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle style);
    explicit UIAlertController(UIAlertControllerStyle style = UIAlertControllerStyle::Alert);

    UIAlertControllerStyle preferredStyle() const { return style_; }
    const std::optional<std::string>& alertTitle() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> m) { message_ = std::move(m); }

    // A second cancel action raises NSInternalInconsistencyException.
    void addAction(std::shared_ptr<UIAlertAction> action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    // Raises NSInternalInconsistencyException for the action-sheet style.
    void addTextFieldWithConfigurationHandler(std::function<void(UITextField&)> configure = {});
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

    // Whether a person sees the action as a button (on a pad the cancel
    // action of a sheet is not shown).
    bool showsAction(const UIAlertAction& action) const;
    // A person taps the action: dismissal, then the handler. Answers false
    // when the controller is not presented or the action is not shown, not
    // one of this controller's, or disabled.
    bool tapAction(const std::shared_ptr<UIAlertAction>& action);
    // A touch outside a sheet on a pad: runs the cancel action (dismissing
    // the sheet), or only dismisses when there is none. False elsewhere.
    bool tapOutside();

    bool coversPresentingController() const override { return false; }

protected:
    void willBePresented() override;

private:
    void finish(const std::shared_ptr<UIAlertAction>& action);

    UIAlertControllerStyle style_;
    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
};

}  // namespace platform
