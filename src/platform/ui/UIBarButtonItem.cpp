/*
 * Builds bar button items from a title, a system item, an image or a custom view, and turns a tap
 * into a call of the stored action. `displayTitle` picks what is shown from the title, then the
 * system item's name, then the image's name. A system item fixes the style: Done for the Done
 * item, Bordered for every other one. A custom-view item has no action, so tapping it does
 * nothing.
 */
#include "UIBarButtonItem.h"

#include "MainThreadCheck.h"
#include "UIImage.h"

namespace platform {

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithTitle(std::string title, UIBarButtonItemStyle style,
                                                                 Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->setTitle(std::move(title));
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem system, Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->systemItem_ = system;
    item->action_ = std::move(action);
    // E.g. Save gets Bordered; only Done gets the Done style.
    item->style_ = system == UIBarButtonSystemItem::Done ? UIBarButtonItemStyle::Done : UIBarButtonItemStyle::Bordered;
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithImage(std::shared_ptr<UIImage> image,
                                                                 UIBarButtonItemStyle style, Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->setImage(std::move(image));
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::itemWithCustomView(std::shared_ptr<UIView> view) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

bool UIBarButtonItem::isSpace() const {
    // An item with no system item (title, image or custom view) is never a space.
    return systemItem_ &&
           (*systemItem_ == UIBarButtonSystemItem::FlexibleSpace || *systemItem_ == UIBarButtonSystemItem::FixedSpace);
}

const char* UIBarButtonItem::systemItemName(UIBarButtonSystemItem item) {
    switch (item) {
        case UIBarButtonSystemItem::Done: return "Done";
        case UIBarButtonSystemItem::Cancel: return "Cancel";
        case UIBarButtonSystemItem::Edit: return "Edit";
        case UIBarButtonSystemItem::Save: return "Save";
        case UIBarButtonSystemItem::Add: return "+";
        // The spaces show no text, so displayTitle gives them an empty string.
        case UIBarButtonSystemItem::FlexibleSpace: return "";
        case UIBarButtonSystemItem::FixedSpace: return "";
        case UIBarButtonSystemItem::Compose: return "Compose";
        case UIBarButtonSystemItem::Reply: return "Reply";
        case UIBarButtonSystemItem::Action: return "Action";
        case UIBarButtonSystemItem::Organize: return "Organize";
        case UIBarButtonSystemItem::Bookmarks: return "Bookmarks";
        case UIBarButtonSystemItem::Search: return "Search";
        case UIBarButtonSystemItem::Refresh: return "Refresh";
        case UIBarButtonSystemItem::Stop: return "Stop";
        case UIBarButtonSystemItem::Camera: return "Camera";
        case UIBarButtonSystemItem::Trash: return "Trash";
        case UIBarButtonSystemItem::Play: return "Play";
        case UIBarButtonSystemItem::Pause: return "Pause";
        case UIBarButtonSystemItem::Rewind: return "Rewind";
        case UIBarButtonSystemItem::FastForward: return "FastForward";
        case UIBarButtonSystemItem::Undo: return "Undo";
        case UIBarButtonSystemItem::Redo: return "Redo";
        case UIBarButtonSystemItem::PageCurl: return "PageCurl";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string UIBarButtonItem::displayTitle() const {
    if (!title().empty()) return title();
    // A system item wins over an image, so a FlexibleSpace with an image still reads as "".
    if (systemItem_) return systemItemName(*systemItem_);
    if (image()) return image()->name();
    return {};
}

bool UIBarButtonItem::tap() {
    uiAssertMainThread("UIBarButtonItem::tap");
    // Disabled items, spaces and items without an action answer false without calling anything.
    if (!isEnabled() || isSpace() || !action_) return false;
    // Holds a strong reference for the length of the call, so the action may drop the last other
    // owner of the item; the item must already be owned by a shared_ptr for shared_from_this to
    // work.
    auto keep = std::static_pointer_cast<UIBarButtonItem>(shared_from_this());
    auto action = action_;  // the action may replace itself
    action(*this);
    return true;
}

}  // namespace platform
