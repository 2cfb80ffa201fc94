#pragma once

// The names a crash record gives to signals, signal codes and exceptions,
// and the exception masks that stand for signals. Async-signal-safe.
//
// Signals and codes are this system's (SIGBUS is 7, SIGSYS 31; the SIGILL
// codes in Linux's order). abort() raises SIGABRT with the code SI_TKILL,
// which is named "ABORT" like the code 0 of a plain kill.

#include <cstdint>

// "SIGILL", "SIGTRAP", "SIGABRT", "SIGFPE", "SIGBUS", "SIGSEGV", "SIGSYS",
// else "UNKNOWN".
const char* CLSSignalName(int signal) noexcept;
// "ILL_ILLOPC", "BUS_ADRERR", "SEGV_MAPERR", "ABORT", ... else "UNKNOWN".
const char* CLSSignalCodeName(int signal, int code) noexcept;
// The short name of the handler checks ("abrt", "bus", ...).
const char* CLSSignalShortName(int signal) noexcept;

// "EXC_BAD_ACCESS" ... "EXC_GUARD", else "EXC_UNKNOWN".
const char* CLSMachExceptionName(std::int32_t type) noexcept;
// "KERN_INVALID_ADDRESS" (1) or "KERN_PROTECTION_FAILURE" (2) for
// EXC_BAD_ACCESS, else "UNKNOWN".
const char* CLSMachExceptionCodeName(std::int32_t type, std::int64_t code) noexcept;

// The exception mask of the exception a signal stands for (0 for others).
std::uint32_t CLSMachExceptionMaskForSignal(int signal) noexcept;
// The system version as a number from its first character ("6..." 60000,
// "7..." 70000; "4", "5" likewise; anything else 0).
std::uint32_t CLSMachExceptionOSVersionNumber(const char* version) noexcept;
// The mask the exception server registers for: bad access, bad
// instruction, arithmetic; guard from version number 60000; breakpoint
// when no debugger is attached; without the mask to leave alone.
std::uint32_t CLSMachExceptionServerMask(const char* osVersion, bool debuggerAttached,
                                         std::uint32_t maskToLeave) noexcept;
