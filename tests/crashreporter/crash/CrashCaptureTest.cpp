// Crash capture end to end: a child (kravlo_crasher) starts the capture and
// really dies, once per way of dying; the record it leaves is read with
// Python's JSON parser, its frames named with addr2line and its images'
// build-ids compared with readelf.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <fcntl.h>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "TestSupport.h"
#include "crashreporter/crashtime/CLSJSONReader.h"

namespace fs = std::filesystem;
using crashtest::CrashRun;
using crashtest::RecordSummary;

namespace {

// One entry of the record's binary_images array: the file path, the load address and the byte
// length of its mapped range.
struct ImageRange {
    std::string path;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

// Reads the array in record order, from index 0 to the count that size() reports, so index i here
// matches binary_images/i in the record.
std::vector<ImageRange> images(const RecordSummary& record) {
    std::vector<ImageRange> list;
    for (std::size_t i = 0; i < record.size("binary_images"); ++i) {
        const std::string at = "binary_images/" + std::to_string(i);
        list.push_back({record.text(at + "/path"), record.number(at + "/address"), record.number(at + "/size")});
    }
    return list;
}

// The names addr2line gives to addresses (return addresses named by the
// call before them).
std::vector<std::string> namesOf(const RecordSummary& record, const std::vector<std::uint64_t>& addresses,
                                 bool firstIsExact) {
    // Frames that fall in no listed image, or whose image file no longer exists, keep the "?"
    // name.
    const auto list = images(record);
    std::vector<std::string> names(addresses.size(), "?");
    std::map<std::size_t, std::vector<std::size_t>> byImage;
    for (std::size_t f = 0; f < addresses.size(); ++f) {
        // A return address points just past its call instruction, so looking up address-1 names
        // the caller's function and not whatever follows the call. Only a thread's first frame is
        // an exact program counter, and only when firstIsExact is set; for example 0x401235 is
        // looked up as 0x401234.
        const std::uint64_t lookup = f == 0 && firstIsExact ? addresses[f] : addresses[f] - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Takes the first image whose half-open range [address, address+size) holds the
            // lookup. The file must still exist because addr2line reads it.
            if (lookup >= list[i].address && lookup < list[i].address + list[i].size && fs::exists(list[i].path)) {
                byImage[i].push_back(f);
                break;
            }
        }
    }
    // Runs addr2line once per image with all of that image's frames. functionsAt returns names in
    // the order of the lookups, so found[k] belongs to frames[k].
    for (const auto& [image, frames] : byImage) {
        std::vector<std::uint64_t> lookups;
        // Recomputes the same adjusted address as the grouping loop above; the two must stay
        // identical, or a frame would be named from a different address than the one used to
        // choose its image.
        for (std::size_t f : frames) lookups.push_back(f == 0 && firstIsExact ? addresses[f] : addresses[f] - 1);
        auto found = crashtest::functionsAt(list[image].path, list[image].address, lookups);
        for (std::size_t k = 0; k < frames.size(); ++k) names[frames[k]] = found[k];
    }
    return names;
}

// Returns at most count addresses, and fewer if the array is shorter; a missing array gives an
// empty list because size() returns 0.
std::vector<std::uint64_t> frameAddresses(const RecordSummary& record, const std::string& array, std::size_t count) {
    std::vector<std::uint64_t> addresses;
    for (std::size_t f = 0; f < record.size(array) && f < count; ++f) {
        addresses.push_back(record.number(array + "/" + std::to_string(f) + "/address"));
    }
    return addresses;
}

// The names of the first `count` frames of a thread.
std::vector<std::string> frameNames(const RecordSummary& record, std::size_t thread, std::size_t count) {
    // The frames of thread N are the array at threads/threads/N. Its first entry is the program
    // counter, hence the exact lookup.
    return namesOf(record, frameAddresses(record, "threads/threads/" + std::to_string(thread), count), true);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += n + " ";
    return text;
}

// Returns the first index whose text equals value. text() gives "" for a missing element, so an
// empty value could match a hole.
std::optional<std::size_t> indexOf(const RecordSummary& record, const std::string& array, const std::string& value) {
    for (std::size_t i = 0; i < record.size(array); ++i) {
        if (record.text(array + "/" + std::to_string(i)) == value) return i;
    }
    return std::nullopt;
}

// Returns only the permission bits; masking with 07777 drops the file-type bits. A file that
// cannot be stat'ed gives 0, which never equals 0600 or 0700, so a missing file fails the mode
// checks.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// What every record of a crasher run with its extras holds.
void expectCommonRecord(const CrashRun& run, const RecordSummary& record) {
    // The line count must match the schema's own expected_lines, checked just below.
    EXPECT_EQ(record.lines, 21);
    EXPECT_EQ(record.order, "ok");
    EXPECT_EQ(record.number("schema/version"), 1u);
    EXPECT_EQ(record.number("schema/expected_lines"), 21u);

    EXPECT_EQ(record.text("identity/generator"), "Kravlo iOS SDK/2.2.5");
    EXPECT_EQ(record.text("identity/api_key"), "5d4263c6617ff5cac8e75cf91b696a5249c9ef49");
    EXPECT_EQ(record.text("identity/identifier"), run.value("session"));
    EXPECT_GE(record.number("identity/ended_at"), record.number("identity/started_at"));
    EXPECT_TRUE(record.has("identity/install_id"));

    EXPECT_EQ(record.text("process_info/name"), "kravlo_crasher");
    // at() returns raw JSON text, so this compares the JSON literal false, not a string.
    EXPECT_EQ(record.at("process_info/debugger"), "false");
    EXPECT_EQ(record.number("host/platform_code"), 5u);
    EXPECT_GT(record.number("host/cores"), 0u);
    EXPECT_GT(record.number("storage/total"), 0u);
    EXPECT_GT(record.number("process_stats/resident"), 0u);
    // text() returns "" both for an empty string and for a missing field, so this passes in either
    // case.
    EXPECT_EQ(record.text("runtime/objc_selector"), "");

    // The executable: its path and build-id as readelf sees them.
    const fs::path crasher = fs::canonical(LANTREL_KRAVLO_CRASHER);
    // fs::canonical resolves links, so the comparison is against the resolved path of the crasher.
    EXPECT_EQ(record.text("executable/path"), crasher.string());
    const std::string buildId = crashtest::readelfBuildId(crasher);
    ASSERT_FALSE(buildId.empty());
    EXPECT_EQ(record.text("executable/uuid"), buildId);
    EXPECT_EQ(record.text("executable/uuids"), buildId);
    EXPECT_EQ(record.text("executable/bundle_id"), "com.zentak.quarlo");

    // Images in ascending order, every file's build-id as readelf has it.
    const auto list = images(record);
    // At least four images are listed, and at least three of them must exist on disk for the
    // build-id loop to count enough.
    ASSERT_GT(list.size(), 3u);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            // Uses EXPECT_LE rather than LT, so two images at the same address still pass the
            // ordering check.
            EXPECT_LE(list[i - 1].address, list[i].address);
        }
        if (!fs::exists(list[i].path)) continue;
        const std::string expected = crashtest::readelfBuildId(list[i].path);
        // readelfBuildId returns "" when a file has no build-id note; the record must then hold
        // the literal "(invalid)".
        EXPECT_EQ(record.text("binary_images/" + std::to_string(i) + "/uuid"), expected.empty() ? "(invalid)" : expected)
            << list[i].path;
        ++checked;
    }
    EXPECT_GE(checked, 3u);

    // Threads: the named one and the queue's, each with frames.
    const std::size_t threads = record.number("threads/thread_count");
    // thread_names and dispatch_queue_names are parallel to the threads array: the same index
    // describes the same thread.
    EXPECT_EQ(record.size("threads/threads"), threads);
    EXPECT_EQ(record.size("thread_names"), threads);
    EXPECT_EQ(record.size("dispatch_queue_names"), threads);
    EXPECT_LT(record.number("threads/crashed_thread"), threads);
    auto named = indexOf(record, "thread_names", "crasher-named");
    ASSERT_TRUE(named.has_value());
    EXPECT_GT(record.size("threads/threads/" + std::to_string(*named)), 0u);
    auto queue = indexOf(record, "dispatch_queue_names", "com.lantrel.crasher-queue");
    ASSERT_TRUE(queue.has_value());
    // The thread found by its queue label must carry the thread name "dispatch pool".
    EXPECT_EQ(record.text("thread_names/" + std::to_string(*queue)), "dispatch pool");
    EXPECT_GT(record.size("threads/threads/" + std::to_string(*queue)), 0u);

    // The crashed thread's registers: its first frame is its program counter.
    const std::string crashed = "threads/threads/" + std::to_string(record.number("threads/crashed_thread"));
#if defined(__x86_64__)
    // Only the register count and the program counter are checked. The pc must equal the crashed
    // thread's first frame address.
    EXPECT_EQ(record.size("thread_state"), 18u);
    EXPECT_EQ(record.number("thread_state/rip"), record.number(crashed + "/0/address"));
#elif defined(__aarch64__)
    EXPECT_EQ(record.size("thread_state"), 34u);
    EXPECT_EQ(record.number("thread_state/pc"), record.number(crashed + "/0/address"));
#endif

    // Custom data: keys (an odd one written escaped, read back whole), the
    // user, the log offset; the log renamed for the crash.
    EXPECT_EQ(record.text("custom_attributes/plain"), "plain value");
    // at() JSON-quotes the whole path, so a key containing quotes is looked up exactly as written.
    // The value keeps its quotes, backslash and newline after decoding.
    EXPECT_EQ(record.text("custom_attributes/odd \"key\""), "say \"hi\"\\now\nnext");
    EXPECT_EQ(record.text("user/id"), "user-42");
    EXPECT_EQ(record.text("user/name"), "Ann \"the tester\"");
    EXPECT_EQ(record.text("user/email"), "ann@example.org");
    // 25 is the byte length of "a line of the custom log\n", the single line written to the log.
    EXPECT_EQ(record.number("log/last_offset"), 25u);
    const fs::path recordPath = run.value("record");
    fs::path crashLog = recordPath;
    // The crash log is the record's path with its extension replaced by clslog, next to the
    // record.
    crashLog.replace_extension("clslog");
    EXPECT_EQ(testsupport::readFile(crashLog), "a line of the custom log\n");
    // After a crash the session log is gone under its old name; NormalExitLeavesNoRecord checks
    // that it stays when there is no crash.
    EXPECT_FALSE(fs::exists(recordPath.parent_path() / "session.clslog"));

    // Private files: the record holds the key and the user's address.
    EXPECT_EQ(modeOf(recordPath), 0600u);
    // Both files must be owner read/write only; the enclosing directory is checked for 0700 in the
    // signal test.
    EXPECT_EQ(modeOf(recordPath.parent_path() / "crash_marker"), 0600u);
}

// One way of dying. A null codeName means signal/code_name is not checked for that case.
struct SignalCase {
    const char* scenario;
    int signal;
    const char* codeName;
    const char* function;  // must name one of the crashed thread's first frames
};

// Makes gtest print the scenario name instead of raw bytes when a parameterised case fails.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.scenario; }

// The fpe and ill cases run only on x86_64. The throw, abort and both overflow cases all expect
// the process to die by SIGABRT or SIGSEGV, as listed.
const SignalCase kSignalCases[] = {
    {"segv", SIGSEGV, "SEGV_MAPERR", "crasher_segv"},
    {"bus", SIGBUS, "BUS_ADRERR", "crasher_bus"},
#if defined(__x86_64__)
    {"fpe", SIGFPE, "UNKNOWN", "crasher_fpe"},
    {"ill", SIGILL, "ILL_ILLOPN", "crasher_ill"},
#endif
    {"trap", SIGTRAP, "UNKNOWN", "crasher_trap"},
    {"sys", SIGSYS, "UNKNOWN", "crasher_sys"},
    {"abort", SIGABRT, "ABORT", "crasher_abort"},
    {"throw", SIGABRT, "ABORT", "crasher_throw"},
    {"overflow", SIGSEGV, nullptr, "crasher_recurse"},
    {"queue-overflow", SIGSEGV, nullptr, "crasher_recurse"},
};

class CrashCaptureTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CrashCaptureTest, DiesByItsSignalLeavingACompleteRecord) {
    const SignalCase& c = GetParam();
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {c.scenario});
    // Requires termination by exactly this signal; a normal exit or a different signal fails here,
    // and the rest of the test is skipped.
    ASSERT_TRUE(run.diedBy(c.signal)) << "status " << run.waitStatus << "\n" << run.output;
    // The child's standard output must not contain the word "survived".
    EXPECT_EQ(run.output.find("survived"), std::string::npos);
    // The handler's line carries the signal and both addresses, never a
    // format string as it stands.
    const std::string handlerLine = "signal " + std::to_string(c.signal) + ", info 0x";
    // Checks the handler line in standard error for the signal number followed by ", info 0x".
    EXPECT_NE(run.errors.find(handlerLine), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(", uapVoid 0x"), std::string::npos) << run.errors;
    // None of these printf conversions may appear anywhere in standard error.
    for (const char* placeholder : {"%d", "%p", "%s", "%x"}) {
        EXPECT_EQ(run.errors.find(placeholder), std::string::npos) << run.errors;
    }
    const fs::path recordPath = run.value("record");
    ASSERT_TRUE(fs::exists(recordPath)) << run.output;
    EXPECT_TRUE(fs::exists(recordPath.parent_path() / "crash_marker"));
    // The directory holding the record must be private to the owner (0700).
    EXPECT_EQ(modeOf(recordPath.parent_path()), 0700u);

    RecordSummary record = crashtest::summarize(recordPath);
    expectCommonRecord(run, record);
    // The record must carry no entries under mach_exception.
    EXPECT_EQ(record.size("mach_exception"), 0u);
    EXPECT_EQ(record.number("signal/number"), static_cast<std::uint64_t>(c.signal));
    // Builds the expected name from the signal. SIGABRT is the fallback, so both abort and throw
    // expect SIGABRT.
    EXPECT_EQ(record.text("signal/name"), std::string("SIG") + (c.signal == SIGSEGV   ? "SEGV"
                                                                : c.signal == SIGBUS  ? "BUS"
                                                                : c.signal == SIGFPE  ? "FPE"
                                                                : c.signal == SIGILL  ? "ILL"
                                                                : c.signal == SIGTRAP ? "TRAP"
                                                                : c.signal == SIGSYS  ? "SYS"
                                                                                      : "ABRT"));
    // The overflow cases have no code name, so only the signal itself is checked for them.
    if (c.codeName) {
        EXPECT_EQ(record.text("signal/code_name"), c.codeName);
    }
    EXPECT_EQ(record.at("signal/preexisting_handlers"), "false");

    const std::size_t crashed = record.number("threads/crashed_thread");
    // The case function may be any of the first 24 frames of the crashed thread, not only the
    // first.
    auto names = frameNames(record, crashed, 24);
    EXPECT_TRUE(contains(names, c.function)) << joined(names);

    const std::string scenario = c.scenario;
    if (scenario == "segv") {
        // The segv scenario must report a fault address of 0.
        EXPECT_EQ(record.number("signal/address"), 0u);
    }
    if (scenario == "overflow") {
        EXPECT_EQ(names.front(), "crasher_recurse");
        EXPECT_EQ(record.text("thread_names/" + std::to_string(crashed)), "kravlo_crasher");
        EXPECT_EQ(record.text("dispatch_queue_names/" + std::to_string(crashed)), "main");
        // A recursion deep enough to overflow the stack must leave more than 100 frames on the
        // crashed thread.
        EXPECT_GT(record.size("threads/threads/" + std::to_string(crashed)), 100u);
    }
    if (scenario == "queue-overflow") {
        EXPECT_EQ(names.front(), "crasher_recurse");
        EXPECT_EQ(record.text("dispatch_queue_names/" + std::to_string(crashed)), "com.lantrel.crasher-deep");
        EXPECT_EQ(record.text("thread_names/" + std::to_string(crashed)), "dispatch pool");
    }
    // The exception fields exist only for the throw case; the else branch requires them to be
    // absent for every other case.
    if (scenario == "throw") {
        // The exception's type and its what() escaped; the stack at the
        // terminate handler, which still stands on the throw.
        EXPECT_EQ(record.text("exception/name"), "std::runtime_error");
        // The reason is percent-encoded: each space becomes %20 and each double quote becomes %22.
        EXPECT_EQ(record.text("exception/reason"), "bad%20%22quoted%22%20state");
        ASSERT_GT(record.size("exception/backtrace"), 3u);
        // Passes false because every backtrace entry is treated as a return address, so each one
        // is looked up one byte back.
        auto throwFrames = namesOf(record, frameAddresses(record, "exception/backtrace", 32), false);
        const bool throwSite = contains(throwFrames, "crasher_throw");
        EXPECT_TRUE(throwSite) << joined(throwFrames);
    } else {
        EXPECT_EQ(record.size("exception"), 0u);
    }
}

// gtest test names allow only letters, digits and underscores, so "queue-overflow" is registered
// as queue_overflow.
INSTANTIATE_TEST_SUITE_P(Signals, CrashCaptureTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) {
                             std::string name = info.param.scenario;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The crasher is also what the acceptance check runs by hand.
TEST(CrashCaptureRecord, OurReaderReadsWhatPythonReads) {
    testsupport::TempDir home;
    // With --process-list the record also carries external_process_info, which is searched below.
    CrashRun run = crashtest::runCrasher(home.path(), {"--process-list", "segv"});
    ASSERT_TRUE(run.diedBy(SIGSEGV));
    RecordSummary python = crashtest::summarize(run.value("record"));
    // The process list, when collected, holds this process.
    bool self = false;
    for (std::size_t i = 0; i < python.size("external_process_info"); ++i) {
        const std::string at = "external_process_info/" + std::to_string(i);
        // The flag becomes true once any entry has both the record's own pid and the crasher's
        // name.
        self = self || (python.number(at + "/pid") == python.number("process_info/pid") &&
                        python.text(at + "/name") == "kravlo_crasher");
    }
    EXPECT_TRUE(self);
    // Reads the same record file with the project's own reader, so its result can be compared with
    // the Python summary.
    int fd = open(run.value("record").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CLSJSONReader reader(fd);
    platform::Value merged = platform::Value::dictionary();
    int records = 0;
    // Reads until the reader yields nothing. Each record's top-level keys are merged into one
    // dictionary, and a later record with the same key replaces the earlier value.
    while (auto record = CLSJSONReaderReadRecord(reader)) {
        ++records;
        for (const auto& [name, value] : record->asDictionary()) merged.set(name, value);
    }
    close(fd);
    // 21 records here matches the 21 lines the Python summary counts.
    EXPECT_EQ(records, 21);
    EXPECT_EQ(merged["custom_attributes"]["odd \"key\""].asString(), python.text("custom_attributes/odd \"key\""));
    EXPECT_EQ(merged["user"]["name"].asString(), "Ann \"the tester\"");
    EXPECT_EQ(merged["threads"]["thread_count"].asUInt(), python.number("threads/thread_count"));
    EXPECT_EQ(merged["executable"]["uuid"].asString(), python.text("executable/uuid"));
    EXPECT_EQ(merged["binary_images"].size(), python.size("binary_images"));
}

TEST(CrashCaptureRecord, FramePointerWalkFindsTheCrashingFunction) {
    testsupport::TempDir home;
    // With --frame-pointers, the crashed thread's frames are checked through the first four.
    CrashRun run = crashtest::runCrasher(home.path(), {"--frame-pointers", "segv"});
    ASSERT_TRUE(run.diedBy(SIGSEGV));
    RecordSummary record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    auto names = frameNames(record, record.number("threads/crashed_thread"), 4);
    ASSERT_FALSE(names.empty());
    // The first frame must be the faulting function itself, which is looked up at its exact
    // address.
    EXPECT_EQ(names.front(), "crasher_segv");
    // The caller, found through the saved frame pointer.
    EXPECT_TRUE(contains(names, "main")) << joined(names);
}

TEST(CrashCaptureRecord, PreviousHandlerRunsAfterTheRecord) {
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"previous-handler"});
    // The previous handler ends the process with exit code 42, so the check is exitCode and not
    // diedBy; the record must still be complete.
    EXPECT_EQ(run.exitCode(), 42) << run.output;
    EXPECT_NE(run.output.find("previous handler ran"), std::string::npos);
    RecordSummary record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    // preexisting_handlers is true only in this test, where another handler was installed first.
    EXPECT_EQ(record.at("signal/preexisting_handlers"), "true");
}

TEST(CrashCaptureRecord, CrashWhileAnotherThreadHoldsTheMallocLockCompletes) {
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"malloc-lock"});
    // The child reports which lock holder it used; under the address sanitizer the case does not
    // apply and is skipped.
    if (run.value("lock-holder") == "sanitizer") {
        GTEST_SKIP() << "the address sanitizer's allocator has no C library malloc lock to hold";
    }
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    // The child reports "none" when the lock holder never blocked, and the test fails on that
    // value.
    ASSERT_NE(run.value("lock-holder"), "none") << "the lock holder never blocked";
    RecordSummary record = crashtest::summarize(run.value("record"));
    // The record must still be complete and ordered even though another thread held the malloc
    // lock.
    EXPECT_EQ(record.lines, 21);
    EXPECT_EQ(record.order, "ok");
}

TEST(CrashCaptureRecord, LibraryLoadedAfterTheStartIsListedAndNamed) {
    testsupport::TempDir home;
    // The plugin is loaded after the crasher starts, so the check is whether images reached after
    // start-up are listed.
    CrashRun run = crashtest::runCrasher(home.path(), {"--plugin", LANTREL_CRASHER_PLUGIN, "plugin"});
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    RecordSummary record = crashtest::summarize(run.value("record"));
    const fs::path plugin = fs::canonical(LANTREL_CRASHER_PLUGIN);
    bool listed = false;
    // The image path is compared with the canonical plugin path, so it must be listed resolved.
    for (const auto& image : images(record)) listed = listed || fs::path(image.path) == plugin;
    EXPECT_TRUE(listed);
    // Only two frames are named; the first must be the plugin's crashing function.
    auto names = frameNames(record, record.number("threads/crashed_thread"), 2);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "crasher_plugin_crash");
}

TEST(CrashCaptureRecord, WriteIntoTheProtectedContextKills) {
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"protected-write"});
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    RecordSummary record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.lines, 21);
    // SEGV_ACCERR, a write to mapped but protected memory, is expected instead of the SEGV_MAPERR
    // of the plain segv case.
    EXPECT_EQ(record.text("signal/code_name"), "SEGV_ACCERR");
}

TEST(CrashCaptureRecord, SlowCollectorsLeaveTheContextWritableButInitialised) {
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"slow-init"});
    // The child reports that the context was initialised and that its read-only part was still
    // writable; the crash record must still be complete.
    EXPECT_EQ(run.value("initialized"), "1");
    EXPECT_EQ(run.value("read-only-part-writable"), "1");
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    EXPECT_EQ(crashtest::summarize(run.value("record")).lines, 21);
}

TEST(CrashCaptureRecord, CustomKeysBeyondTheLimitReplaceTheOldest) {
    testsupport::TempDir home;
    // Two keys of the extras, then key1..key20: with a limit of 20 the
    // 21st and 22nd keys take the places of the first two.
    CrashRun run = crashtest::runCrasher(home.path(), {"--key-limit", "20", "--keys", "20", "segv"});
    ASSERT_TRUE(run.diedBy(SIGSEGV));
    RecordSummary record = crashtest::summarize(run.value("record"));
    // The count equals the limit of 20: the 22 keys set, less the two displaced.
    EXPECT_EQ(record.size("custom_attributes"), 20u);
    EXPECT_FALSE(record.has("custom_attributes/plain"));
    EXPECT_FALSE(record.has("custom_attributes/odd \"key\""));
    EXPECT_EQ(record.text("custom_attributes/key19"), "value19");
    EXPECT_EQ(record.text("custom_attributes/key20"), "value20");
    // key1 is still present because only the two oldest keys, the extras, were displaced.
    EXPECT_EQ(record.text("custom_attributes/key1"), "value1");
}

TEST(CrashCaptureRecord, HandlerChecksNameForeignHandlers) {
    testsupport::TempDir home;
    // With --bare and "checks", the child exits normally and prints its warnings as warning=
    // lines, in order.
    CrashRun run = crashtest::runCrasher(home.path(), {"--bare", "checks"});
    EXPECT_EQ(run.exitCode(), 0) << run.output;
    auto warnings = run.all("warning");
    ASSERT_EQ(warnings.size(), 2u) << run.output;
    EXPECT_EQ(warnings[0], "[Kravlo] Warning: sigbus handler is 'unknown' in 'unknown'");
    // Only the prefix of the second warning is fixed; rfind at position 0 tests startsWith.
    EXPECT_EQ(warnings[1].rfind("[Kravlo] Warning: NSUncaughtExceptionHandler is '", 0), 0u);
}

TEST(CrashCaptureRecord, RecordIsNeverWrittenThroughALink) {
    testsupport::TempDir home;
    const fs::path target = home / "elsewhere";
    testsupport::writeFile(target, "keep me");
    // With --link-files, the record path is a symbolic link to target.
    CrashRun run = crashtest::runCrasher(home.path(), {"--link-files", target.string(), "segv"});
    ASSERT_TRUE(run.diedBy(SIGSEGV)) << run.output;
    EXPECT_EQ(testsupport::readFile(target), "keep me");
    // The record path stays a link and the file it points to keeps its content.
    EXPECT_TRUE(fs::is_symlink(run.value("record")));
}

TEST(CrashCaptureRecord, NormalExitLeavesNoRecord) {
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"exit"});
    EXPECT_EQ(run.exitCode(), 0);
    // With no crash, neither the record nor the crash marker may exist.
    EXPECT_FALSE(fs::exists(run.value("record")));
    EXPECT_FALSE(fs::exists(fs::path(run.value("record")).parent_path() / "crash_marker"));
    // The custom log is there, private.
    EXPECT_EQ(modeOf(fs::path(run.value("record")).parent_path() / "session.clslog"), 0600u);
}

}  // namespace
