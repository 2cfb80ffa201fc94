#pragma once

// A byte range: `length` bytes starting at `location`, both unsigned 64-bit.
// It covers the bytes location ... location + length - 1; a range of length
// 0 covers nothing. The HTTP connection keeps the byte ranges of a Range
// request in these.

#include <cstdint>
#include <string>

struct DDRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;

    friend bool operator==(const DDRange&, const DDRange&) = default;
};

inline DDRange DDMakeRange(std::uint64_t location, std::uint64_t length) { return DDRange{location, length}; }

// One past the last byte of the range. Saturates at UINT64_MAX instead of
// wrapping around for a range that reaches the end of the 64-bit space.
std::uint64_t DDMaxRange(DDRange range);

// True when position lies inside the range.
bool DDLocationInRange(std::uint64_t position, DDRange range);

// The bytes both ranges cover. Ranges that do not meet give (0, 0); ranges
// that only touch (one ends where the other starts) give a range of length 0
// at the meeting point.
DDRange DDIntersectionRange(DDRange a, DDRange b);

// "{location, length}", for logs and test failures.
std::string DDStringFromRange(DDRange range);
