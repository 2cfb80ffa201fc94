/*
 * Async-signal-safe printing to standard error. CLSDebugLine appends text, decimal and hexadecimal
 * numbers to a fixed stack buffer through the platform formatting routines, and print adds the
 * newline and writes the line.
 */
#include "CLSDebugPrint.h"

#include <unistd.h>

#include "platform/crash/SignalSafeIO.h"

namespace crash = platform::crash;

void CLSDebugPrint(const char* text) noexcept { crash::writeText(STDERR_FILENO, text); }

CLSDebugLine& CLSDebugLine::text(const char* text) noexcept {
    // The last byte is left free, so print can always add the newline.
    crash::appendText(line_, sizeof line_ - 1, text ? text : "(NULL)");
    return *this;
}

CLSDebugLine& CLSDebugLine::number(std::int64_t value) noexcept {
    char digits[22];
    if (value < 0) text("-");
    // The negation is done in unsigned arithmetic, so INT64_MIN becomes 9223372036854775808
    // without overflow.
    crash::formatDecimal(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value), digits);
    return text(digits);
}

CLSDebugLine& CLSDebugLine::hex(std::uint64_t value) noexcept {
    char digits[19];
    crash::formatHex(value, digits);
    return text(digits);
}

void CLSDebugLine::print() noexcept {
    // One byte is kept for the line's end whatever came before.
    crash::appendText(line_, sizeof line_, "\n");
    CLSDebugPrint(line_);
}
