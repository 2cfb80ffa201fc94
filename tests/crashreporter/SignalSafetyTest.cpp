// The code that runs while the process crashes may only call what is
// async-signal-safe. Its files are built into their own libraries; every
// symbol they leave undefined must be on this list (POSIX's async-signal-
// safe functions, Linux system-call wrappers that only enter the kernel,
// and the platform's published queue label) or be defined by one of the
// two libraries themselves. A malloc, a lock, a stdio call or a C++
// exception would show up here.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "TestSupport.h"

namespace {

const std::set<std::string> kAllowed = {
    // POSIX async-signal-safe functions
    "_exit", "close", "open", "open64", "read", "write", "rename", "getpid", "getppid", "raise", "sigaction",
    "sigaltstack", "sigemptyset", "sigfillset", "sigprocmask", "pthread_sigmask", "time", "clock_gettime",
    "__errno_location", "memcpy", "memmove", "memset", "strlen", "__sigsetjmp", "siglongjmp", "__longjmp_chk",
    // Linux system-call wrappers
    "syscall", "process_vm_readv", "statfs", "statfs64", "getrusage", "prctl",
    // the calling thread's published queue label (a thread-local read)
    "_ZN8platform19publishedQueueLabelEv",
};

bool sanitizerRuntime(const std::string& symbol) {
    return symbol.rfind("__asan_", 0) == 0 || symbol.rfind("__ubsan_", 0) == 0 ||
           symbol.rfind("__sanitizer_", 0) == 0 || symbol.rfind("__tsan_", 0) == 0;
}

std::vector<std::string> archives() {
    std::vector<std::string> list;
    std::istringstream paths(LANTREL_SIGNAL_SAFE_ARCHIVES);
    for (std::string path; std::getline(paths, path, ':');) list.push_back(path);
    return list;
}

// Symbols of the archives: those they define, and per member those it needs.
std::set<std::string> symbols(const std::string& options) {
    std::set<std::string> found;
    for (const auto& archive : archives()) {
        int status = 0;
        std::string out = testsupport::runCommand("nm " + options + " --format=just-symbols '" + archive + "'", &status);
        EXPECT_EQ(status, 0) << archive;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() != ':') found.insert(line);
        }
    }
    return found;
}

TEST(SignalSafety, CrashTimeCodeCallsOnlyAsyncSignalSafeFunctions) {
    ASSERT_EQ(archives().size(), 2u);
    const std::set<std::string> defined = symbols("--defined-only");
    const std::set<std::string> undefined = symbols("--undefined-only");
    ASSERT_FALSE(defined.empty());
    std::vector<std::string> forbidden;
    for (const auto& symbol : undefined) {
        if (kAllowed.count(symbol) || defined.count(symbol) || sanitizerRuntime(symbol)) continue;
        // References the linker resolves itself.
        if (symbol == "_GLOBAL_OFFSET_TABLE_" || symbol == "__dso_handle") continue;
        forbidden.push_back(symbol);
    }
    EXPECT_TRUE(forbidden.empty()) << [&] {
        std::string text = "not async-signal-safe:";
        for (const auto& s : forbidden) text += " " + s;
        return text;
    }();
    // The check sees the handler's own calls.
    EXPECT_TRUE(undefined.count("sigaction"));
    EXPECT_TRUE(undefined.count("process_vm_readv"));
}

}  // namespace
