#pragma once

// A PNG picture read from bytes, and PNG bytes made from a picture (what
// UIImagePNGRepresentation does). Built on libpng's simplified interface:
// every colour type and bit depth reads as 8-bit RGBA, and a picture writes
// as an 8-bit RGBA PNG.
//
// Reading the size looks at the header only; decoding refuses pictures of
// more than kMaxPixels (a small file can claim a huge size), so bytes from
// outside never make the process allocate without bound.

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/Value.h"

namespace platform {

struct PNGImage {
    static constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Data rgba;  // width * height * 4 bytes, rows top to bottom

    // Width and height in pixels from the header, or nothing when the bytes
    // are not a PNG.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> sizeOfPNG(const Data& png);
    // The whole picture, or nothing when the bytes do not decode (or it is
    // larger than kMaxPixels).
    static std::optional<PNGImage> decode(const Data& png);
    // The picture as PNG bytes, or nothing when it cannot be encoded.
    std::optional<Data> encode() const;
};

}  // namespace platform
