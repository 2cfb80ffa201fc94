// The exception server on the exception-port stand-in: an exception raised
// by a thread of the crasher is caught, recorded in its Mach form with that
// thread as the crashed one, and forwarded to the registration that was
// there before.

#include <gtest/gtest.h>
#include <signal.h>

#include "CrashTestSupport.h"
#include "TestSupport.h"
#include "platform/crash/MachExceptionPorts.h"

namespace fs = std::filesystem;
namespace crash = platform::crash;

namespace {

std::string threadNameOfCrashed(const crashtest::RecordSummary& record) {
    return record.text("thread_names/" + std::to_string(record.number("threads/crashed_thread")));
}

TEST(MachException, BadAccessIsRecordedInMachFormWithTheRaisingThreadCrashed) {
    testsupport::TempDir home;
    auto run = crashtest::runCrasher(home.path(), {"--previous-ports", "mach"});
    // The later signal writes nothing but still ends the process.
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    EXPECT_EQ(run.value("raise"), "0");
    // Forwarded to the bad-access registration (state behavior: id 2406).
    auto forwards = run.all("forward");
    ASSERT_EQ(forwards.size(), 1u) << run.output;
    EXPECT_EQ(forwards[0], run.value("port-access") + " 2406 1 57005");
    // The server gave the registrations back.
    EXPECT_EQ(run.value("access-port-now"), run.value("port-access"));

    auto record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    EXPECT_EQ(record.order, "ok");
    EXPECT_EQ(record.number("mach_exception/exception"), 1u);
    EXPECT_EQ(record.number("mach_exception/code"), 1u);
    EXPECT_EQ(record.number("mach_exception/subcode"), 0xdeadu);
    EXPECT_EQ(record.text("mach_exception/name"), "EXC_BAD_ACCESS");
    EXPECT_EQ(record.text("mach_exception/code_name"), "KERN_INVALID_ADDRESS");
    // Bad access, (bad instruction with breakpoint, both unregistered), arithmetic.
    EXPECT_EQ(record.number("mach_exception/original_ports"), 3u);
    EXPECT_EQ(record.size("signal"), 2u);
    EXPECT_EQ(record.at("signal/preexisting_handlers"), "false");
    EXPECT_EQ(record.number("signal/errno"), 0u);
    EXPECT_EQ(threadNameOfCrashed(record), "mach-raiser");
    EXPECT_GT(record.size("threads/threads/" + std::to_string(record.number("threads/crashed_thread"))), 0u);
#if defined(__x86_64__)
    EXPECT_TRUE(record.has("thread_state/rip"));
#endif
}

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
        auto run = crashtest::runCrasher(home.path(),
                                         {"--previous-ports", "--exception", std::to_string(c.exception), "mach"});
        ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
        EXPECT_EQ(run.value("raise"), c.raiseResult);
        auto forwards = run.all("forward");
        if (c.portName) {
            ASSERT_EQ(forwards.size(), 1u) << run.output;
            EXPECT_EQ(forwards[0], run.value(c.portName) + " " + c.messageId + " " + std::to_string(c.exception) +
                                       " 57005");
        } else {
            EXPECT_TRUE(forwards.empty()) << run.output;
        }
        auto record = crashtest::summarize(run.value("record"));
        EXPECT_EQ(record.number("mach_exception/exception"), static_cast<std::uint64_t>(c.exception));
        EXPECT_EQ(record.text("mach_exception/code_name"), "UNKNOWN");
    }
}

TEST(MachException, DebuggerAttachedLeavesTheServerOutButSignalsAreCaught) {
    testsupport::TempDir home;
    testsupport::writeFile(home.path() / "status", "Name:\tkravlo_crasher\nTracerPid:\t4242\n");
    auto run = crashtest::runCrasher(home.path(), {"--status-file", (home.path() / "status").string(), "mach"});
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    // Nobody is registered: the "kernel" finds no handler.
    EXPECT_EQ(run.value("raise"), "5");
    auto record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    EXPECT_EQ(record.size("mach_exception"), 0u);
    EXPECT_EQ(record.text("signal/name"), "SIGSEGV");
    EXPECT_EQ(record.at("process_info/debugger"), "true");
}

}  // namespace
