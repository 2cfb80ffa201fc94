/*
 * Formats a byte count in the largest binary unit it reaches.
 */
#include "NSStringBoxAdditions.h"

#include <fmt/printf.h>

#include "platform/Bundle.h"

std::string box_humanReadableStringForByteSize(std::int64_t size) {
    if (size < 1) return platform::localizedString("Empty");
    struct Unit {
        double from;
        const char* format;
    };
    static constexpr Unit units[] = {
        {1099511627776.0, "%1.1f TB"}, {1073741824.0, "%1.1f GB"}, {1048576.0, "%1.1f MB"}, {1024.0, "%1.1f KB"}};
    const double bytes = static_cast<double>(size);
    for (const auto& unit : units) {
        // Units run largest first, so the first match wins: 1536 bytes fails TB, GB and MB and
        // gives 1536/1024 = "1.5 KB".
        if (bytes >= unit.from) return fmt::sprintf(platform::localizedString(unit.format), bytes / unit.from);
    }
    return fmt::sprintf(platform::localizedString("%1.1f B"), bytes);
}
