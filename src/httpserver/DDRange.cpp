/*
 * Arithmetic on byte ranges, written so that no sum or difference wraps around in 64 bits.
 */
#include "DDRange.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

std::uint64_t DDMaxRange(DDRange range) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return range.length > kMax - range.location ? kMax : range.location + range.length;
}

bool DDLocationInRange(std::uint64_t position, DDRange range) {
    // Subtracting instead of adding keeps a range near the top of the space from overflowing.
    return position >= range.location && position - range.location < range.length;
}

DDRange DDIntersectionRange(DDRange a, DDRange b) {
    const std::uint64_t endA = DDMaxRange(a);
    const std::uint64_t endB = DDMaxRange(b);
    // Touching ranges pass this test: (0, 5) and (5, 3) give start 5 and length min(5, 8) - 5 = 0.
    if (endA < b.location || endB < a.location) return DDRange{0, 0};
    const std::uint64_t start = std::max(a.location, b.location);
    return DDRange{start, std::min(endA, endB) - start};
}

std::string DDStringFromRange(DDRange range) { return fmt::format("{{{}, {}}}", range.location, range.length); }
