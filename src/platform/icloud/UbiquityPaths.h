#pragma once

// Path helpers shared by the iCloud stand-in's stores (versions, locks).

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::ubiquity {

// The path as the stores know it: absolute, links of its folders resolved,
// no "." or "..".
std::filesystem::path normalPath(const std::filesystem::path& path);

// A file name for the item at path in a store: 16 hexadecimal digits of a
// 64-bit FNV-1a hash of its normal path.
std::string storeKey(const std::filesystem::path& path);

}  // namespace platform::ubiquity
