#pragma once

// Reading memory that may not be there, from a crash handler.
//
// A read never faults: an address that is not mapped or not readable
// answers "refused". So a handler can follow pointers of a dying process
// (image lists, other threads' data, freed blocks) without crashing again.
// Two ways, chosen by itself:
// - normally through the kernel (process_vm_readv on the own process),
//   which refuses instead of faulting;
// - while the fault guard is armed (the crash handler arms it for the whole
//   record), directly, with SIGSEGV and SIGBUS of a guarded read sent back
//   to the read (siglongjmp): the same answer without a system call per
//   read. A stack walk under the guard is ended the same way (StackWalk.h).
// All functions are async-signal-safe.

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace platform::crash {

// Copies length bytes from source to destination; false (destination
// unspecified) when any byte is refused.
bool safeRead(const void* source, void* destination, std::size_t length) noexcept;

// Copies a NUL-terminated text of at most capacity - 1 bytes (its NUL
// within the first capacity bytes); false when a byte is refused or no NUL
// comes in time. The result is NUL-ended either way (cut when too long).
bool safeReadString(const void* source, char* destination, std::size_t capacity) noexcept;

// The usual caps of safeReadString: paths and names (NUL included).
inline constexpr std::size_t kSafePathCapacity = 1024 + 1;
inline constexpr std::size_t kSafeNameCapacity = 128 + 1;

// Reads length bytes (at most kMaxIdentifierBytes) and writes them as
// lower-case hexadecimal digits into destination (2 * length + 1 bytes);
// "(invalid)" when the bytes cannot be read or there are none.
inline constexpr std::size_t kMaxIdentifierBytes = 64;
void safeReadHex(const void* source, std::size_t length, char* destination) noexcept;

// The fault guard, process-wide. While armed, SIGSEGV and SIGBUS on a
// thread inside a guarded section return to that section's recovery point;
// anywhere else they take their default action. disarm puts back the
// actions that were there.
void armFaultGuard() noexcept;
void disarmFaultGuard() noexcept;
bool faultGuardArmed() noexcept;
// The calling thread's recovery point (nullptr outside guarded sections);
// a guarded section sets it after sigsetjmp(point, 0) and puts the previous
// one back when it ends, either way.
sigjmp_buf*& faultRecoveryPoint() noexcept;

}  // namespace platform::crash
