#pragma once

// The edit menu (Cut, Copy, Paste, Delete, Select, Select All): shown over
// a rectangle of a view; it offers the commands the first responder says it
// can perform, and a tap runs the command on the first responder.

#include <memory>
#include <vector>

#include "Geometry.h"
#include "UIResponder.h"

namespace platform {

class UIView;

class UIMenuController {
public:
    static UIMenuController& sharedMenuController();

    void setTargetRect(CGRect rect, const std::shared_ptr<UIView>& view);
    CGRect targetRect() const { return targetRect_; }
    std::shared_ptr<UIView> targetView() const { return targetView_.lock(); }
    // Shows the menu when the first responder offers at least one command
    // (the platform shows nothing otherwise); hides it.
    void setMenuVisible(bool visible, bool animated);
    bool isMenuVisible() const { return visible_; }
    // The commands on offer, in the platform's order.
    std::vector<UIEditAction> visibleCommands() const;
    // A person taps a command: the menu goes, the first responder performs
    // it. Answers false when the command is not on offer.
    bool tapCommand(UIEditAction action);

    static const char* commandTitle(UIEditAction action);
    void reset();

private:
    CGRect targetRect_{};
    std::weak_ptr<UIView> targetView_;
    bool visible_ = false;
};

}  // namespace platform
