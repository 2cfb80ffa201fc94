#pragma once

// Base64 encoding with the standard alphabet (A-Z a-z 0-9 + /) and "="
// padding. Decoding rules differ between the protocols that use Base64, so
// each keeps its own decoder; the encoding is one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// lineLength 0 writes one line; otherwise a CRLF follows every lineLength
// characters (76 for MIME bodies), never after the last one.
std::string base64Encode(std::span<const std::uint8_t> bytes, std::size_t lineLength = 0);
std::string base64Encode(std::string_view bytes, std::size_t lineLength = 0);

// The 6-bit value of an alphabet character, -1 for any other character
// (for the decoders, which differ in what they skip or refuse).
int base64DigitValue(char c);

}  // namespace platform
