/*
 * Reads decimal integers from header text. parseString hands a terminated copy to strtoll or
 * strtoull and judges success from the end pointer and errno. parseDigits checks each character
 * itself and guards against overflow before every multiply.
 */
#include "DDNumber.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace DDNumber {

bool parseString(std::string_view text, std::int64_t& out) {
    const std::string copy(text);  // strtoll needs a terminated string
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    // Written before any check, so a failure leaves 0 when no digit was read and the clamped limit
    // on ERANGE.
    out = static_cast<std::int64_t>(value);
    if (end == copy.c_str()) return false;  // no digits
    return errno != ERANGE;
}

bool parseString(std::string_view text, std::uint64_t& out) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    if (end == copy.c_str()) {
        out = 0;
        return false;
    }
    if (errno == ERANGE) {
        out = static_cast<std::uint64_t>(value);
        return false;
    }
    // strtoull negates a number with a minus sign in unsigned arithmetic;
    // a negative count or length is refused instead.
    const std::size_t firstNonBlank = copy.find_first_not_of(" \t\n\v\f\r");
    if (firstNonBlank != std::string::npos && copy[firstNonBlank] == '-' && value != 0) {
        out = 0;
        return false;
    }
    out = static_cast<std::uint64_t>(value);
    return true;
}

bool parseDigits(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value*10+digit fits exactly when value <= (max-digit)/10: 1844674407370955161 followed
        // by 5 gives the maximum, and followed by 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace DDNumber
