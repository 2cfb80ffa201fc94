/*
 * Renders an index path as text, section first: "[2, 5]".
 */
#include "NSIndexPath.h"

#include <fmt/format.h>

namespace platform {

std::string NSIndexPath::description() const { return fmt::format("[{}, {}]", section, row); }

}  // namespace platform
