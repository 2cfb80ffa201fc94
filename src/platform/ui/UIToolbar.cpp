/*
 * Replaces the toolbar's items after asserting the main thread; the animated flag is ignored.
 */
#include "UIToolbar.h"

#include "MainThreadCheck.h"
#include "UIBarButtonItem.h"

namespace platform {

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
    uiAssertMainThread("UIToolbar::setItems");
    items_ = std::move(items);
}

}  // namespace platform
