#pragma once

// UTF-8 one character at a time: the decoding that refuses what is not
// well-formed (overlong forms, surrogates, code points above U+10FFFF,
// sequences cut short) and the encoding of a code point.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The length (1-4) of the character that starts at p, and its code point
// through cp; 0 when the bytes from p (up to end) are not a well-formed
// character.
std::size_t decodeUTF8(const unsigned char* p, const unsigned char* end, std::uint32_t& cp);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUTF8(std::string& out, char32_t cp);

}  // namespace platform
