#pragma once

// A button of a navigation bar or toolbar: a title or a system item
// (Compose, Action, Save, Edit, Done, the flexible and fixed spaces, ...),
// a style, enabled, and its action (target/action as std::function; see
// TargetAction.h for a target held weakly).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UIBarItem.h"

namespace platform {

class UIView;

enum class UIBarButtonItemStyle { Plain, Bordered, Done };

enum class UIBarButtonSystemItem {
    Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize,
    Bookmarks, Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo, PageCurl
};

class UIBarButtonItem : public UIBarItem {
public:
    using Action = std::function<void(UIBarButtonItem& sender)>;

    static std::shared_ptr<UIBarButtonItem> itemWithTitle(std::string title, UIBarButtonItemStyle style, Action action = {});
    static std::shared_ptr<UIBarButtonItem> itemWithSystemItem(UIBarButtonSystemItem item, Action action = {});
    static std::shared_ptr<UIBarButtonItem> itemWithImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                                          Action action = {});
    static std::shared_ptr<UIBarButtonItem> itemWithCustomView(std::shared_ptr<UIView> view);

    UIBarButtonItem() = default;

    UIBarButtonItemStyle style() const { return style_; }
    void setStyle(UIBarButtonItemStyle style) { style_ = style; }
    const std::optional<UIBarButtonSystemItem>& systemItem() const { return systemItem_; }
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    std::shared_ptr<UIView> customView() const { return customView_; }
    void setCustomView(std::shared_ptr<UIView> view) { customView_ = std::move(view); }

    // True for the flexible and fixed spaces, which show nothing.
    bool isSpace() const;
    // What a person reads on the button: the title, else the system item's
    // name ("Compose", "Action", "Save", "+", ...), else the image's name.
    std::string displayTitle() const;

    // A touch on the button: runs the action when the item is enabled.
    // Answers whether it ran.
    bool tap();

    // The standard Edit/Done button of a view controller.
    bool isEditButton() const { return editButton_; }
    void setIsEditButton(bool on) { editButton_ = on; }

    static const char* systemItemName(UIBarButtonSystemItem item);

private:
    UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
    std::optional<UIBarButtonSystemItem> systemItem_;
    Action action_;
    double width_ = 0;
    std::shared_ptr<UIView> customView_;
    bool editButton_ = false;
};

}  // namespace platform
