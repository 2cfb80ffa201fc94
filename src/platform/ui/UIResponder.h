#pragma once

// The responder chain: views, view controllers, windows and the application
// are responders. One responder of the application is the first responder
// (the focused text field, or the screen whose edit menu is up).
//
// Every toolkit object lives in a std::shared_ptr (make it with
// std::make_shared); sharedAs<T>() answers this object's shared pointer as T.

#include <memory>
#include <vector>

namespace platform {

class UITouch;
class UIEvent;

// The commands of the edit menu.
enum class UIEditAction { Cut, Copy, Paste, Delete, Select, SelectAll };

class UIResponder : public std::enable_shared_from_this<UIResponder> {
public:
    virtual ~UIResponder() = default;

    // The next responder up the chain (a view's view controller or
    // superview, a view controller's view's superview, the window's
    // application); nullptr at the end.
    virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Makes this the application's first responder when it may be; the
    // current first responder resigns first. Answers whether it now is.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Whether the edit menu may offer the action. The default answers true
    // when this responder implements the action (respondsToEditAction) and
    // otherwise asks the next responder; false at the end of the chain.
    virtual bool canPerformAction(UIEditAction action);
    // Which edit actions this responder implements (override together with
    // the action methods below).
    virtual bool respondsToEditAction(UIEditAction) const { return false; }
    virtual void cut() {}
    virtual void copy() {}
    virtual void paste() {}
    // The delete: command (a C++ keyword, hence the underscore).
    virtual void delete_() {}
    virtual void select() {}
    virtual void selectAll() {}
    void perform(UIEditAction action);

    // Touches. The default passes them to the next responder.
    using Touches = std::vector<std::shared_ptr<UITouch>>;
    virtual void touchesBegan(const Touches& touches, const UIEvent& event);
    virtual void touchesMoved(const Touches& touches, const UIEvent& event);
    virtual void touchesEnded(const Touches& touches, const UIEvent& event);
    virtual void touchesCancelled(const Touches& touches, const UIEvent& event);

    template <typename T>
    std::shared_ptr<T> sharedAs() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
    template <typename T>
    std::shared_ptr<const T> sharedAs() const {
        return std::dynamic_pointer_cast<const T>(shared_from_this());
    }
};

}  // namespace platform
