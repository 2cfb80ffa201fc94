#pragma once

// Texts the item picker shows for numbers.

#include <cstdint>
#include <string>

// A byte count for people, with one decimal: "Empty" below 1, then "B",
// "KB" (from 2^10), "MB" (2^20), "GB" (2^30), "TB" (2^40); each format goes
// through the localized strings ("%1.1f KB" ...).
std::string box_humanReadableStringForByteSize(std::int64_t size);
