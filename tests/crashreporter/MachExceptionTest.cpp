// The exception server on the exception-port stand-in: an exception raised
// by a thread of the crasher is caught, recorded in its Mach form with that
// thread as the crashed one, and forwarded to the registration that was
// there before; the tables that tie signals to exception masks.

#include <gtest/gtest.h>
#include <signal.h>

#include "CrashTestSupport.h"
#include "TestSupport.h"
#include "crashreporter/crashtime/CLSNames.h"
#include "platform/crash/MachExceptionPorts.h"

namespace fs = std::filesystem;
namespace crash = platform::crash;

namespace {

// Reads the crashed thread's index from threads/crashed_thread and uses it as the key under
// thread_names.
std::string threadNameOfCrashed(const crashtest::RecordSummary& record) {
    return record.text("thread_names/" + std::to_string(record.number("threads/crashed_thread")));
}

TEST(MachException, BadAccessIsRecordedInMachFormWithTheRaisingThreadCrashed) {
    testsupport::TempDir home;
    // Runs the crasher in a child process with earlier registrations in place, so both the catch
    // and the forwarding can be seen in its output.
    auto run = crashtest::runCrasher(home.path(), {"--previous-ports", "mach"});
    // The later signal writes nothing but still ends the process.
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    // A raise result of 0 means the raise found a registered handler, in contrast with the 5
    // reported when none is registered.
    EXPECT_EQ(run.value("raise"), "0");
    // Forwarded to the bad-access registration (state behavior: id 2406).
    auto forwards = run.all("forward");
    ASSERT_EQ(forwards.size(), 1u) << run.output;
    // A forward line holds the receiving port, the message id, the exception number and the code
    // value; here it must name the bad-access port with exception 1.
    EXPECT_EQ(forwards[0], run.value("port-access") + " 2406 1 57005");
    // The server gave the registrations back.
    EXPECT_EQ(run.value("access-port-now"), run.value("port-access"));

    auto record = crashtest::summarize(run.value("record"));
    // The record has 21 lines, the same count as in the debugger case below, and its sections are
    // in the expected order.
    EXPECT_EQ(record.lines, 21);
    EXPECT_EQ(record.order, "ok");
    EXPECT_EQ(record.number("mach_exception/exception"), 1u);
    EXPECT_EQ(record.number("mach_exception/code"), 1u);
    EXPECT_EQ(record.number("mach_exception/subcode"), 0xdeadu);
    EXPECT_EQ(record.text("mach_exception/name"), "EXC_BAD_ACCESS");
    EXPECT_EQ(record.text("mach_exception/code_name"), "KERN_INVALID_ADDRESS");
    // Bad access, (bad instruction with breakpoint, both unregistered), arithmetic.
    EXPECT_EQ(record.number("mach_exception/original_ports"), 3u);
    // The signal section still holds two entries even though the crash was recorded through the
    // Mach path.
    EXPECT_EQ(record.size("signal"), 2u);
    EXPECT_EQ(record.at("signal/preexisting_handlers"), "false");
    EXPECT_EQ(record.number("signal/errno"), 0u);
    // The crashed thread is the one that raised, so its recorded name is the crasher's raising
    // thread and not the thread running the server.
    EXPECT_EQ(threadNameOfCrashed(record), "mach-raiser");
    EXPECT_GT(record.size("threads/threads/" + std::to_string(record.number("threads/crashed_thread"))), 0u);
#if defined(__x86_64__)
    // rip exists only on x86-64, so the register check is limited to that build.
    EXPECT_TRUE(record.has("thread_state/rip"));
#endif
}

// One forwarding scenario: the exception raised, the expected raise result, the output key holding
// the port that must receive it, and the expected message id.
struct ForwardCase {
    const char* name;
    int exception;
    const char* raiseResult;
    const char* portName;  // the crasher's registration it must reach, or nullptr
    const char* messageId;
};

TEST(MachException, ForwardingTakesTheFirstMatchingValidRegistration) {
    const ForwardCase cases[] = {
        // Skips the bad-access entry (mask) and the empty one, reaches arithmetic.
        {"arithmetic", crash::kExcArithmetic, "0", "port-arithmetic", "2405"},
        // Only the empty registration has the type: nothing to forward to.
        {"bad instruction", crash::kExcBadInstruction, "5", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home;
        // Passes the exception number to the crasher; the first test, which passes none, records
        // exception 1.
        auto run = crashtest::runCrasher(home.path(),
                                         {"--previous-ports", "--exception", std::to_string(c.exception), "mach"});
        ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
        EXPECT_EQ(run.value("raise"), c.raiseResult);
        auto forwards = run.all("forward");
        // With a target, exactly one forward must name that port, its message id, the exception
        // and the same code value; without a target, nothing is forwarded.
        if (c.portName) {
            ASSERT_EQ(forwards.size(), 1u) << run.output;
            EXPECT_EQ(forwards[0], run.value(c.portName) + " " + c.messageId + " " + std::to_string(c.exception) +
                                       " 57005");
        } else {
            EXPECT_TRUE(forwards.empty()) << run.output;
        }
        auto record = crashtest::summarize(run.value("record"));
        EXPECT_EQ(record.number("mach_exception/exception"), static_cast<std::uint64_t>(c.exception));
        // Neither exception has a named code here, so code_name falls back to UNKNOWN.
        EXPECT_EQ(record.text("mach_exception/code_name"), "UNKNOWN");
    }
}

TEST(MachException, DebuggerAttachedLeavesTheServerOutButSignalsAreCaught) {
    testsupport::TempDir home;
    // A status file with a nonzero TracerPid makes the crasher treat a debugger as attached.
    testsupport::writeFile(home.path() / "status", "Name:\tkravlo_crasher\nTracerPid:\t4242\n");
    auto run = crashtest::runCrasher(home.path(), {"--status-file", (home.path() / "status").string(), "mach"});
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    // Nobody is registered: the "kernel" finds no handler.
    EXPECT_EQ(run.value("raise"), "5");
    auto record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    // With no server installed, the record has no mach_exception section; the signal handler
    // writes the crash instead, still in 21 lines.
    EXPECT_EQ(record.size("mach_exception"), 0u);
    EXPECT_EQ(record.text("signal/name"), "SIGSEGV");
    EXPECT_EQ(record.at("process_info/debugger"), "true");
}

// Each fatal signal maps to the mask of its exception; SIGABRT and SIGSYS share the crash mask,
// and a signal with no exception, such as SIGTERM, maps to 0.
TEST(MachExceptionTables, SignalsMapToExceptionMasks) {
    const std::pair<int, std::uint32_t> table[] = {
        {SIGILL, crash::kExcMaskBadInstruction}, {SIGTRAP, crash::kExcMaskBreakpoint},
        {SIGABRT, crash::kExcMaskCrash},         {SIGSYS, crash::kExcMaskCrash},
        {SIGFPE, crash::kExcMaskArithmetic},     {SIGBUS, crash::kExcMaskBadAccess},
        {SIGSEGV, crash::kExcMaskBadAccess},     {SIGTERM, 0u},
    };
    for (auto [signal, mask] : table) EXPECT_EQ(CLSMachExceptionMaskForSignal(signal), mask) << signal;
    // Each mask is a single bit, so masks can be ORed into the server mask.
    EXPECT_EQ(crash::kExcMaskBadAccess, 0x2u);
    EXPECT_EQ(crash::kExcMaskBadInstruction, 0x4u);
    EXPECT_EQ(crash::kExcMaskArithmetic, 0x8u);
    EXPECT_EQ(crash::kExcMaskBreakpoint, 0x40u);
    EXPECT_EQ(crash::kExcMaskCrash, 0x400u);
}

TEST(MachExceptionTables, ServerMaskFollowsVersionDebuggerAndLeftAlone) {
    // Bad access, bad instruction and arithmetic are in every mask unless left alone. In the rows,
    // a debugger drops breakpoint, "8.0" gives the same mask as "5.1", and leaving bad access
    // removes it from "12".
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
    // The parser returns 40000 for "4.3" and 0 for both "8.0" and null; the 0 for "8.0" matches
    // its mask being the same as the "5.1" mask above.
    EXPECT_EQ(CLSMachExceptionOSVersionNumber("4.3"), 40000u);
    EXPECT_EQ(CLSMachExceptionOSVersionNumber("8.0"), 0u);
    EXPECT_EQ(CLSMachExceptionOSVersionNumber(nullptr), 0u);
}

TEST(MachExceptionTables, ExceptionAndSignalNames) {
    // Exception numbers outside the named set, 0 and 13 here, fall back to EXC_UNKNOWN.
    EXPECT_STREQ(CLSMachExceptionName(1), "EXC_BAD_ACCESS");
    EXPECT_STREQ(CLSMachExceptionName(10), "EXC_CRASH");
    EXPECT_STREQ(CLSMachExceptionName(12), "EXC_GUARD");
    EXPECT_STREQ(CLSMachExceptionName(13), "EXC_UNKNOWN");
    EXPECT_STREQ(CLSMachExceptionName(0), "EXC_UNKNOWN");
    // Code names depend on the exception: code 1 is KERN_INVALID_ADDRESS for exception 1 but
    // UNKNOWN for exception 2.
    EXPECT_STREQ(CLSMachExceptionCodeName(1, 1), "KERN_INVALID_ADDRESS");
    EXPECT_STREQ(CLSMachExceptionCodeName(1, 2), "KERN_PROTECTION_FAILURE");
    EXPECT_STREQ(CLSMachExceptionCodeName(2, 1), "UNKNOWN");

    // This system's numbers: SIGBUS 7, SIGSYS 31.
    EXPECT_STREQ(CLSSignalName(7), "SIGBUS");
    EXPECT_STREQ(CLSSignalName(31), "SIGSYS");
    // 10 has no entry in the name table and yields UNKNOWN.
    EXPECT_STREQ(CLSSignalName(10), "UNKNOWN");
    // For each signal, the names run from a NOOP entry at 0 up to its last defined code, and the
    // next code gives UNKNOWN. SIGABRT is ABORT for both codes shown, and SIGFPE code 1 has no
    // name.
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
