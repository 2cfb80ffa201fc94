/*
 * Maps signal numbers, signal codes and exception types to the fixed names a crash record uses. It
 * also maps each crash signal to the exception mask that covers the same fault, and computes the
 * exception server's registration mask from the system version. Each function is a switch, a table
 * lookup or bit arithmetic that returns string literals or constants.
 */
#include "CLSNames.h"

#include <signal.h>

#include "platform/crash/MachExceptionPorts.h"

namespace crash = platform::crash;

const char* CLSSignalName(int signal) noexcept {
    switch (signal) {
        case SIGILL:
            return "SIGILL";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGBUS:
            return "SIGBUS";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "UNKNOWN";
    }
}

// The same code number means different things under SIGILL, SIGBUS and SIGSEGV, so each of these
// signals has its own inner switch. An unlisted code breaks out to "UNKNOWN", and SIGFPE, SIGTRAP
// and SIGSYS get no code names at all.
const char* CLSSignalCodeName(int signal, int code) noexcept {
    switch (signal) {
        case SIGILL:
            switch (code) {
                case 0:
                    return "ILL_NOOP";
                case ILL_ILLOPC:
                    return "ILL_ILLOPC";
                case ILL_ILLOPN:
                    return "ILL_ILLOPN";
                case ILL_ILLADR:
                    return "ILL_ILLADR";
                case ILL_ILLTRP:
                    return "ILL_ILLTRP";
                case ILL_PRVOPC:
                    return "ILL_PRVOPC";
                case ILL_PRVREG:
                    return "ILL_PRVREG";
                case ILL_COPROC:
                    return "ILL_COPROC";
                case ILL_BADSTK:
                    return "ILL_BADSTK";
            }
            break;
        case SIGBUS:
            switch (code) {
                case 0:
                    return "BUS_NOOP";
                case BUS_ADRALN:
                    return "BUS_ADRALN";
                case BUS_ADRERR:
                    return "BUS_ADRERR";
                case BUS_OBJERR:
                    return "BUS_OBJERR";
            }
            break;
        case SIGSEGV:
            switch (code) {
                case 0:
                    return "SEGV_NOOP";
                case SEGV_MAPERR:
                    return "SEGV_MAPERR";
                case SEGV_ACCERR:
                    return "SEGV_ACCERR";
            }
            break;
        case SIGABRT:
            // Any SIGABRT code other than these two is "UNKNOWN".
            if (code == SI_USER || code == SI_TKILL) return "ABORT";
            break;
    }
    return "UNKNOWN";
}

const char* CLSSignalShortName(int signal) noexcept {
    switch (signal) {
        case SIGABRT:
            return "abrt";
        case SIGBUS:
            return "bus";
        case SIGFPE:
            return "fpe";
        case SIGILL:
            return "ill";
        case SIGSEGV:
            return "segv";
        case SIGSYS:
            return "sys";
        case SIGTRAP:
            return "trap";
        default:
            return "unknown";
    }
}

const char* CLSMachExceptionName(std::int32_t type) noexcept {
    // Indexed by exception type, so the order must match the type numbers; entry 0 is never
    // returned through the index.
    static const char* const kNames[] = {
        "EXC_UNKNOWN",      "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_EMULATION",
        "EXC_SOFTWARE",     "EXC_BREAKPOINT", "EXC_SYSCALL",         "EXC_MACH_SYSCALL", "EXC_RPC_ALERT",
        "EXC_CRASH",        "EXC_RESOURCE",   "EXC_GUARD"};
    // Types 1 through 12 index the table directly, e.g. 6 gives "EXC_BREAKPOINT"; 0, negative
    // values and 13 or more fall back.
    if (type < 1 || type > 12) return "EXC_UNKNOWN";
    return kNames[type];
}

const char* CLSMachExceptionCodeName(std::int32_t type, std::int64_t code) noexcept {
    // Codes are named only for bad access; every other type, and any other bad-access code, gives
    // "UNKNOWN".
    if (type == crash::kExcBadAccess) {
        if (code == 1) return "KERN_INVALID_ADDRESS";
        if (code == 2) return "KERN_PROTECTION_FAILURE";
    }
    return "UNKNOWN";
}

// Two pairs share a mask: SIGABRT and SIGSYS both map to crash, and SIGBUS and SIGSEGV both map to
// bad access.
std::uint32_t CLSMachExceptionMaskForSignal(int signal) noexcept {
    switch (signal) {
        case SIGILL:
            return crash::kExcMaskBadInstruction;
        case SIGTRAP:
            return crash::kExcMaskBreakpoint;
        case SIGABRT:
        case SIGSYS:
            return crash::kExcMaskCrash;
        case SIGFPE:
            return crash::kExcMaskArithmetic;
        case SIGBUS:
        case SIGSEGV:
            return crash::kExcMaskBadAccess;
        default:
            return 0;
    }
}

// Only the first character is read, so "6.1.3" and "6" both give 60000; a null pointer gives 0.
std::uint32_t CLSMachExceptionOSVersionNumber(const char* version) noexcept {
    if (!version) return 0;
    switch (version[0]) {
        case '4':
            return 40000;
        case '5':
            return 50000;
        case '6':
            return 60000;
        case '7':
            return 70000;
        default:
            return 0;
    }
}

std::uint32_t CLSMachExceptionServerMask(const char* osVersion, bool debuggerAttached,
                                         std::uint32_t maskToLeave) noexcept {
    // Example: version "7.0", no debugger and maskToLeave holding the arithmetic mask give bad
    // access, bad instruction, guard and breakpoint.
    std::uint32_t mask = crash::kExcMaskBadAccess | crash::kExcMaskBadInstruction | crash::kExcMaskArithmetic;
    if (CLSMachExceptionOSVersionNumber(osVersion) >= 60000) mask |= crash::kExcMaskGuard;
    if (!debuggerAttached) mask |= crash::kExcMaskBreakpoint;
    return mask & ~maskToLeave;
}
