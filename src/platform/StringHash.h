#pragma once

// The stable string hash: 32-bit FNV-1a over the exact bytes of the text
// (offset basis 2166136261, prime 16777619), answered as a signed 32-bit
// number so that "%d"-style names show it as the platform did, sign included.
// It depends on nothing but the bytes: the same text gives the same value on
// every run, machine and build, and texts differing only in letter case
// differ. It is no defence against deliberate collisions.
//
//   stableStringHash("")  == -2128831035 (0x811C9DC5)
//   stableStringHash("a") == -468965076  (0xE40C292C)

#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::int32_t stableStringHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

}  // namespace platform
