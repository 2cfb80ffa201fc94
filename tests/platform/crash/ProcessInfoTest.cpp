// Process facts from /proc, the debugger check through its seam, and the
// statistics a crash record carries.

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/crash/ProcessInfo.h"
#include "platform/crash/SystemStatistics.h"

namespace crash = platform::crash;

namespace {

// TracerPid 0 means no debugger and any other number means one. A missing line, a non-numeric
// value or a missing file gives nullopt.
TEST(ProcessInfo, DebuggerCheckReadsTracerPid) {
    testsupport::TempDir dir;
    struct Case {
        const char* status;
        std::optional<bool> attached;
    } cases[] = {
        {"Name:\tx\nTracerPid:\t0\n", false},
        {"Name:\tx\nTracerPid:\t4242\n", true},
        {"Name:\tx\n", std::nullopt},
        {"TracerPid:\tabc\n", std::nullopt},
    };
    for (const auto& c : cases) {
        testsupport::writeFile(dir / "status", c.status);
        // The check reads whichever file was set last; passing nullopt goes back to the process's
        // own status file, which does carry the line.
        crash::setStatusFileForTesting(dir / "status");
        EXPECT_EQ(crash::debuggerAttached(), c.attached) << c.status;
    }
    crash::setStatusFileForTesting(dir / "missing");
    EXPECT_EQ(crash::debuggerAttached(), std::nullopt);
    crash::setStatusFileForTesting(std::nullopt);
    EXPECT_TRUE(crash::debuggerAttached().has_value());
}

TEST(ProcessInfo, NamesAndTheProcessList) {
    const std::string comm = testsupport::readFile("/proc/self/comm");
    // /proc/self/comm ends in a newline, which is cut off before comparing; pid -1 has no name.
    EXPECT_EQ(crash::processName(getpid()), comm.substr(0, comm.size() - 1));
    EXPECT_FALSE(crash::processName(-1).has_value());
    bool self = false;
    for (const auto& p : crash::listProcesses()) self = self || p.pid == getpid();
    EXPECT_TRUE(self);
}

TEST(SystemStatistics, MemoryAndTaskFigures) {
    crash::MemoryStatistics memory;
    ASSERT_TRUE(crash::readMemoryStatistics(memory));
    EXPECT_GT(memory.active + memory.inactive, 0u);
    EXPECT_GT(memory.free, 0u);
    crash::TaskStatistics task;
    // Resident size must be nonzero and no larger than virtual size.
    ASSERT_TRUE(crash::readTaskStatistics(task, static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))));
    EXPECT_GT(task.residentSize, 0u);
    EXPECT_GE(task.virtualSize, task.residentSize);
}

}  // namespace
