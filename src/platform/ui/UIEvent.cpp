/*
 * Filters the event's touches by pointer identity against a window or view, keeping their order; a
 * null argument picks touches with no window or view.
 */
#include "UIEvent.h"

#include "UITouch.h"
#include "UIWindow.h"

namespace platform {

UIEvent::Touches UIEvent::touchesForWindow(const UIWindow* window) const {
    Touches out;
    for (auto& t : touches_) {
        if (t->window().get() == window) out.push_back(t);
    }
    return out;
}

UIEvent::Touches UIEvent::touchesForView(const UIView* view) const {
    Touches out;
    for (auto& t : touches_) {
        if (t->view().get() == view) out.push_back(t);
    }
    return out;
}

}  // namespace platform
