// The names a crash record gives to signals, codes and exceptions, and the
// tables that tie signals to exception masks.

#include <gtest/gtest.h>
#include <signal.h>

#include <tuple>
#include <utility>

#include "crashreporter/crashtime/CLSNames.h"
#include "platform/crash/MachExceptionPorts.h"

namespace crash = platform::crash;

namespace {

TEST(MachExceptionTables, SignalsMapToExceptionMasks) {
    // SIGABRT and SIGSYS share the crash mask, and SIGBUS and SIGSEGV share the bad-access mask. A
    // signal without an entry, such as SIGTERM, gives 0.
    const std::pair<int, std::uint32_t> table[] = {
        {SIGILL, crash::kExcMaskBadInstruction}, {SIGTRAP, crash::kExcMaskBreakpoint},
        {SIGABRT, crash::kExcMaskCrash},         {SIGSYS, crash::kExcMaskCrash},
        {SIGFPE, crash::kExcMaskArithmetic},     {SIGBUS, crash::kExcMaskBadAccess},
        {SIGSEGV, crash::kExcMaskBadAccess},     {SIGTERM, 0u},
    };
    for (auto [signal, mask] : table) EXPECT_EQ(CLSMachExceptionMaskForSignal(signal), mask) << signal;
    // Each mask is 1 shifted by its exception number. For example, EXC_BAD_ACCESS is 1 and gives
    // 0x2, and EXC_CRASH is 10 and gives 1 << 10 = 0x400.
    EXPECT_EQ(crash::kExcMaskBadAccess, 0x2u);
    EXPECT_EQ(crash::kExcMaskBadInstruction, 0x4u);
    EXPECT_EQ(crash::kExcMaskArithmetic, 0x8u);
    EXPECT_EQ(crash::kExcMaskBreakpoint, 0x40u);
    EXPECT_EQ(crash::kExcMaskCrash, 0x400u);
}

TEST(MachExceptionTables, ServerMaskFollowsVersionDebuggerAndLeftAlone) {
    // Every case keeps the base bits except those named in leave. Breakpoint is dropped when a
    // debugger is attached, as for 7.1. Among these versions only 6.0 and 7.1 add the guard mask.
    const std::uint32_t base = crash::kExcMaskBadAccess | crash::kExcMaskBadInstruction | crash::kExcMaskArithmetic;
    struct Case {
        const char* version;
        bool debugger;
        std::uint32_t leave;
        std::uint32_t mask;
    } cases[] = {
        {"5.1", false, 0, base | crash::kExcMaskBreakpoint},
        {"6.0", false, 0, base | crash::kExcMaskGuard | crash::kExcMaskBreakpoint},
        {"7.1", true, 0, base | crash::kExcMaskGuard},
        {"8.0", false, 0, base | crash::kExcMaskBreakpoint},
        {"12", false, crash::kExcMaskBadAccess, crash::kExcMaskBadInstruction | crash::kExcMaskArithmetic |
                                                    crash::kExcMaskBreakpoint},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLSMachExceptionServerMask(c.version, c.debugger, c.leave), c.mask) << c.version;
    }
    // Here only "4.3" yields a nonzero number; "8.0" and null both give 0.
    EXPECT_EQ(CLSMachExceptionOSVersionNumber("4.3"), 40000u);
    EXPECT_EQ(CLSMachExceptionOSVersionNumber("8.0"), 0u);
    EXPECT_EQ(CLSMachExceptionOSVersionNumber(nullptr), 0u);
}

TEST(MachExceptionTables, ExceptionAndSignalNames) {
    // Exception names are looked up by number, and numbers outside the table, 0 and 13 here, give
    // EXC_UNKNOWN. Code names depend on the exception, so code 1 is named under exception 1 but is
    // UNKNOWN under exception 2.
    EXPECT_STREQ(CLSMachExceptionName(1), "EXC_BAD_ACCESS");
    EXPECT_STREQ(CLSMachExceptionName(10), "EXC_CRASH");
    EXPECT_STREQ(CLSMachExceptionName(12), "EXC_GUARD");
    EXPECT_STREQ(CLSMachExceptionName(13), "EXC_UNKNOWN");
    EXPECT_STREQ(CLSMachExceptionName(0), "EXC_UNKNOWN");
    EXPECT_STREQ(CLSMachExceptionCodeName(1, 1), "KERN_INVALID_ADDRESS");
    EXPECT_STREQ(CLSMachExceptionCodeName(1, 2), "KERN_PROTECTION_FAILURE");
    EXPECT_STREQ(CLSMachExceptionCodeName(2, 1), "UNKNOWN");

    // This system's numbers: SIGBUS 7, SIGSYS 31.
    EXPECT_STREQ(CLSSignalName(7), "SIGBUS");
    EXPECT_STREQ(CLSSignalName(31), "SIGSYS");
    // Signal number 10 has no name in the table and gives UNKNOWN.
    EXPECT_STREQ(CLSSignalName(10), "UNKNOWN");
    // Code 0 names the signal's NOOP entry, and codes past the last named one give UNKNOWN.
    // SIGABRT reads as ABORT for any code shown, while SIGFPE has no named codes here.
    const std::tuple<int, int, const char*> codes[] = {
        {SIGILL, 0, "ILL_NOOP"},      {SIGILL, 1, "ILL_ILLOPC"},   {SIGILL, 2, "ILL_ILLOPN"},
        {SIGILL, 3, "ILL_ILLADR"},    {SIGILL, 4, "ILL_ILLTRP"},   {SIGILL, 5, "ILL_PRVOPC"},
        {SIGILL, 6, "ILL_PRVREG"},    {SIGILL, 7, "ILL_COPROC"},   {SIGILL, 8, "ILL_BADSTK"},
        {SIGILL, 9, "UNKNOWN"},       {SIGBUS, 0, "BUS_NOOP"},     {SIGBUS, 1, "BUS_ADRALN"},
        {SIGBUS, 2, "BUS_ADRERR"},    {SIGBUS, 3, "BUS_OBJERR"},   {SIGSEGV, 0, "SEGV_NOOP"},
        {SIGSEGV, 1, "SEGV_MAPERR"},  {SIGSEGV, 2, "SEGV_ACCERR"}, {SIGSEGV, 3, "UNKNOWN"},
        {SIGABRT, SI_TKILL, "ABORT"}, {SIGABRT, 0, "ABORT"},       {SIGFPE, 1, "UNKNOWN"},
    };
    for (auto [signal, code, name] : codes) EXPECT_STREQ(CLSSignalCodeName(signal, code), name) << signal << " " << code;
}

}  // namespace
