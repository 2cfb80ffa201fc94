/*
 * Gives a colour's console text, preferring its standard name over the four components.
 */
#include "UIColor.h"

#include <fmt/format.h>

namespace platform {

std::string UIColor::description() const {
    if (!name.empty()) return name;
    return fmt::format("rgba({:.2f},{:.2f},{:.2f},{:.2f})", red, green, blue, alpha);
}

}  // namespace platform
