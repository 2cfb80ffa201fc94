/*
 * Keeps a navigation item's left and right button lists, with single-item accessors that read the
 * front of a list and setters that replace the whole list.
 */
#include "UINavigationItem.h"

#include "UIBarButtonItem.h"

namespace platform {

std::shared_ptr<UIBarButtonItem> UINavigationItem::leftBarButtonItem() const {
    // Only the first entry is returned; items set through setLeftBarButtonItems after it are not.
    return left_.empty() ? nullptr : left_.front();
}

std::shared_ptr<UIBarButtonItem> UINavigationItem::rightBarButtonItem() const {
    return right_.empty() ? nullptr : right_.front();
}

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
    left_.clear();
    // A null item leaves the side empty instead of holding nullptr.
    if (item) left_.push_back(std::move(item));
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item, bool) {
    right_.clear();
    if (item) right_.push_back(std::move(item));
}

}  // namespace platform
