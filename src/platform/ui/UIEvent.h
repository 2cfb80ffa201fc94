#pragma once

// A touch event: the touches of one moment, each with its phase.

#include <memory>
#include <vector>

namespace platform {

class UITouch;
class UIView;
class UIWindow;

enum class UIEventType { Touches, Motion, RemoteControl };

class UIEvent {
public:
    using Touches = std::vector<std::shared_ptr<UITouch>>;

    explicit UIEvent(Touches touches, double timestamp = 0, UIEventType type = UIEventType::Touches)
        : touches_(std::move(touches)), timestamp_(timestamp), type_(type) {}

    UIEventType type() const { return type_; }
    double timestamp() const { return timestamp_; }
    const Touches& allTouches() const { return touches_; }
    // The touches that belong to the window or began in the view.
    Touches touchesForWindow(const UIWindow* window) const;
    Touches touchesForView(const UIView* view) const;

private:
    Touches touches_;
    double timestamp_;
    UIEventType type_;
};

}  // namespace platform
