#pragma once

// Decimal number parsing for HTTP header values (Content-Length, Range).
//
// The text is read the way strtoll/strtoull read base-10 numbers: leading
// white space and a sign are accepted, and reading stops at the first
// character that is not a digit ("500x" reads as 500). The answer is false
// when no digit was read (the empty text included) or the value is out of
// range; the out-parameter is written in every case (0 without digits, the
// clamped limit when out of range).
//
// The unsigned kinds refuse a negative number instead of wrapping it around
// ("-1" would otherwise read as 18446744073709551615); "-0" reads as 0.
//
// On this platform the pointer-sized integers are the 64-bit ones, so the
// two overloads serve both the fixed-width and the pointer-sized kinds.

#include <cstdint>
#include <string_view>

namespace DDNumber {

bool parseString(std::string_view text, std::int64_t& out);
bool parseString(std::string_view text, std::uint64_t& out);

// The strict form for protocol fields (Content-Length, byte positions of a
// Range): the text must be one or more of the digits 0-9 and nothing else (no
// blank, no sign) and fit in 64 bits. Out is written only on success.
bool parseDigits(std::string_view text, std::uint64_t& out);

}  // namespace DDNumber
