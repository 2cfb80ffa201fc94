/*
 * Keeps a bar's stack of navigation items, or reads them from an item source when one is set.
 * topItem and backItem always go through items(), so they follow the source. Push, pop and
 * setItems only change the bar's own list.
 */
#include "UINavigationBar.h"

#include "MainThreadCheck.h"
#include "UINavigationItem.h"

namespace platform {

std::vector<std::shared_ptr<UINavigationItem>> UINavigationBar::items() const {
    // With a source set, the bar's own list is ignored. Pushes and pops then change nothing that
    // items() returns.
    return source_ ? source_() : items_;
}

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool) {
    uiAssertMainThread("UINavigationBar::setItems");
    items_ = std::move(items);
}

void UINavigationBar::pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool) {
    uiAssertMainThread("UINavigationBar::pushNavigationItem");
    if (item) items_.push_back(std::move(item));
}

std::shared_ptr<UINavigationItem> UINavigationBar::popNavigationItemAnimated(bool) {
    uiAssertMainThread("UINavigationBar::popNavigationItem");
    // An empty stack yields nullptr instead of an error.
    if (items_.empty()) return nullptr;
    auto top = items_.back();
    items_.pop_back();
    return top;
}

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const {
    auto list = items();
    return list.empty() ? nullptr : list.back();
}

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
    auto list = items();
    // This is the second from the top: with three items it is index 1; with fewer than two there
    // is none.
    return list.size() < 2 ? nullptr : list[list.size() - 2];
}

}  // namespace platform
