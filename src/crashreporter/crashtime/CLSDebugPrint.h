#pragma once

// The crash-time diagnostics: one write of a text to standard error (a
// NULL text prints "(NULL)"). Async-signal-safe.
//
// A line that carries values (a signal number, an address, an error code)
// is built with CLSDebugLine in a buffer on the stack, with the platform's
// signal-safe number formatting (no formatted output), and printed in one
// write: never a format string printed as it stands.

#include <cstddef>
#include <cstdint>

void CLSDebugPrint(const char* text) noexcept;

class CLSDebugLine {
public:
    CLSDebugLine& text(const char* text) noexcept;
    CLSDebugLine& number(std::int64_t value) noexcept;
    // "0x" and lower-case hexadecimal digits.
    CLSDebugLine& hex(std::uint64_t value) noexcept;
    CLSDebugLine& address(const void* pointer) noexcept {
        return hex(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    }
    // Prints the line with "\n" added (cut to the buffer's size).
    void print() noexcept;

private:
    char line_[256] = {};
};
