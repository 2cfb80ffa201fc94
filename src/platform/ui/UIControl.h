#pragma once

// A view that sends actions for control events (touch up inside, value
// changed, editing changed, ...). Actions are std::function; see
// TargetAction.h for a target held weakly as the platform holds it.

#include <cstdint>
#include <functional>
#include <vector>

#include "UIView.h"

namespace platform {

using UIControlEvents = unsigned;
inline constexpr UIControlEvents UIControlEventTouchDown = 1u << 0;
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1u << 1;
inline constexpr UIControlEvents UIControlEventTouchDragInside = 1u << 2;
inline constexpr UIControlEvents UIControlEventTouchDragOutside = 1u << 3;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1u << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1u << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1u << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1u << 12;
inline constexpr UIControlEvents UIControlEventEditingDidBegin = 1u << 16;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1u << 17;
inline constexpr UIControlEvents UIControlEventEditingDidEnd = 1u << 18;
inline constexpr UIControlEvents UIControlEventEditingDidEndOnExit = 1u << 19;
inline constexpr UIControlEvents UIControlEventAllTouchEvents = 0x00000FFFu;
inline constexpr UIControlEvents UIControlEventAllEditingEvents = 0x000F0000u;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFFu;

enum class UIControlState { Normal, Highlighted, Disabled, Selected };

class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender)>;
    using ActionId = std::uint64_t;

    UIControl() = default;
    explicit UIControl(CGRect frame) : UIView(frame) {}

    // Adds an action for the events; answers an id for removeAction.
    ActionId addTarget(Action action, UIControlEvents events);
    void removeAction(ActionId id);
    void removeAllActions() { actions_.clear(); }
    // Runs the actions registered for any of the events, in the order they
    // were added.
    void sendActionsForControlEvents(UIControlEvents events);
    UIControlEvents allControlEvents() const;
    bool hasActionsForControlEvents(UIControlEvents events) const;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    // A tap as a person makes it: touch down, then touch up inside, when
    // the control is enabled, shown and touchable. Answers whether it
    // reached the control.
    virtual bool tap();

    void touchesBegan(const Touches& touches, const UIEvent& event) override;
    void touchesEnded(const Touches& touches, const UIEvent& event) override;
    void touchesCancelled(const Touches& touches, const UIEvent& event) override;

private:
    struct Entry {
        ActionId id;
        UIControlEvents events;
        Action action;
    };
    std::vector<Entry> actions_;
    ActionId nextId_ = 1;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
};

}  // namespace platform
