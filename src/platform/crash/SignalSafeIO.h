#pragma once

// Small building blocks for code that runs inside a crash signal handler:
// each is async-signal-safe (system calls and arithmetic only: no heap, no
// lock, no formatted output, no errno left changed where it matters).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform::crash {

// Writes all of `size` bytes, going on after short writes and EINTR.
// Answers false when the descriptor refuses (the rest is dropped).
bool writeAll(int fd, const void* data, std::size_t size) noexcept;
// writeAll of a NUL-terminated text ("(NULL)" for nullptr).
bool writeText(int fd, const char* text) noexcept;

// Reads up to capacity - 1 bytes of a (small) file into buffer and ends
// them with NUL; answers the byte count, or -1 when the file cannot be
// opened or read.
long readFile(const char* path, char* buffer, std::size_t capacity) noexcept;

// The decimal digits of value into buffer (at least 21 bytes), NUL-ended;
// answers the digit count.
std::size_t formatDecimal(std::uint64_t value, char* buffer) noexcept;
// "0x" and the lower-case hexadecimal digits of value into buffer (at
// least 19 bytes), NUL-ended; answers the character count.
std::size_t formatHex(std::uint64_t value, char* buffer) noexcept;
// Parses leading decimal digits (after blanks); answers false when none.
bool parseDecimal(const char* text, std::uint64_t* value, const char** end = nullptr) noexcept;

// Finds the line of a "Name:\tvalue" file (/proc/.../status, /proc/meminfo)
// that starts with `key` (":" included) and parses the number after it.
bool findNumberField(const char* text, const char* key, std::uint64_t* value) noexcept;

// Text helpers that the C library offers too, here so that a handler's
// object file depends on nothing it does not need.
std::size_t textLength(const char* text) noexcept;
bool textStartsWith(const char* text, const char* prefix) noexcept;
// Copies at most capacity - 1 bytes and ends with NUL; answers the length.
std::size_t copyText(char* destination, std::size_t capacity, const char* source) noexcept;
// Appends like copyText at destination's current end.
std::size_t appendText(char* destination, std::size_t capacity, const char* source) noexcept;

// The kernel's id of the calling thread.
pid_t currentThreadId() noexcept;
// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t monotonicNanoseconds() noexcept;

// Futex waits and wakes on a 32-bit word. wait returns when the word is not
// `expected`, when woken, or after timeoutNanoseconds (0: no limit).
void futexWait(const std::uint32_t* word, std::uint32_t expected, std::uint64_t timeoutNanoseconds) noexcept;
void futexWake(const std::uint32_t* word, int count) noexcept;
// The word of a 32-bit atomic, for the futex calls.
inline const std::uint32_t* futexWord(const std::atomic<std::uint32_t>& a) noexcept {
    return reinterpret_cast<const std::uint32_t*>(&a);
}

}  // namespace platform::crash
