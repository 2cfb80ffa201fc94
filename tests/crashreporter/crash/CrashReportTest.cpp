// A record of a real crash (kravlo_crasher dies by SIGSEGV) converted at
// the crasher's next start into a Kravlo.Session report, read back with
// Debian's protoc; and kravlo_report, the tool that converts by hand.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "CrashTestSupport.h"
#include "SessionDecode.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text of the first thread block holding "importance: 4".
std::string crashedThread(const std::string& session) {
    for (std::size_t at = session.find("threads {"); at != std::string::npos; at = session.find("threads {", at + 1)) {
        const std::size_t end = session.find("\n      }\n", at);
        const std::string block = session.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (has(block.substr(0, block.find("frames {")), "importance: 4")) return block;
    }
    return {};
}

TEST(CrashReport, ARealCrashBecomesASessionThatProtocReads) {
    testsupport::TempDir home;
    auto crash = crashtest::runCrasher(home.path(), {"segv"});
    ASSERT_TRUE(crash.diedBy(SIGSEGV)) << crash.output;
    const fs::path record = crash.value("record");
    const fs::path report = home / "report.cls";

    auto next = crashtest::runCrasher(home.path(),
                                      {"--bare", "--record", record.string(), "--out", report.string(), "report"});
    ASSERT_EQ(next.exitCode(), 0) << next.output;
    EXPECT_EQ(next.value("valid"), "1");
    EXPECT_EQ(next.value("executables-match"), "1");

    auto decoded = sessiontest::decode(report);
    ASSERT_EQ(decoded.status, 0) << decoded.errors;
    EXPECT_EQ(decoded.errors, "");  // no missing required field
    const std::string& t = decoded.text;
    EXPECT_TRUE(has(t, "crashed: true"));
    EXPECT_TRUE(has(t, "generator: \"Kravlo iOS SDK/2.2.5\""));
    EXPECT_TRUE(has(t, "name: \"SIGSEGV\"\n        code: \"SEGV_MAPERR\"")) << t;
    EXPECT_TRUE(has(t, "platform: LINUX"));

    // The crashed thread: importance 4, its first frame named.
    const std::string thread = crashedThread(t);
    ASSERT_FALSE(thread.empty()) << t;
    EXPECT_TRUE(has(thread, "symbol: \"crasher_segv\"")) << thread;
    EXPECT_TRUE(has(thread, "alternate_name: \"main\""));

    // The executable among the images with its build-id as readelf has it.
    const fs::path crasher = fs::canonical(LANTREL_KRAVLO_CRASHER);
    const std::string buildId = crashtest::readelfBuildId(crasher);
    ASSERT_FALSE(buildId.empty());
    EXPECT_TRUE(has(t, "name: \"" + crasher.string() + "\"\n        uuid: \"" + buildId + "\"")) << t;

    // What the crasher set before dying.
    EXPECT_TRUE(has(t, "identifier: \"user-42\""));
    EXPECT_TRUE(has(t, "name: \"Ann \\\"the tester\\\"\""));
    EXPECT_TRUE(has(t, "email: \"ann@example.org\""));
    EXPECT_TRUE(has(t, "key: \"plain\"\n      value: \"plain value\"")) << t;
    EXPECT_TRUE(has(t, "content: \"a line of the custom log\\n\""));

    // The raw decoding agrees on the numbers: field 3 is started_at.
    auto summary = crashtest::summarize(record);
    auto raw = sessiontest::decodeRaw(report);
    EXPECT_TRUE(has(raw.text, "\n3: " + std::to_string(summary.number("identity/started_at")) + "\n")) << raw.text;
    EXPECT_TRUE(has(t, "started_at: " + std::to_string(summary.number("identity/started_at"))));
}

TEST(CrashReport, TheToolConvertsARecordByHand) {
    testsupport::TempDir home;
    auto crash = crashtest::runCrasher(home.path(), {"abort"});
    ASSERT_TRUE(crash.diedBy(SIGABRT)) << crash.output;
    const fs::path report = home / "by-hand.cls";
    int status = -1;
    testsupport::runCommand(std::string(LANTREL_KRAVLO_REPORT) + " '" + crash.value("record") + "' '" +
                                report.string() + "' 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    auto decoded = sessiontest::decode(report);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_TRUE(has(decoded.text, "name: \"SIGABRT\"\n        code: \"ABORT\"")) << decoded.text;
    // The C library is loaded in both processes: abort's frames are named.
    EXPECT_TRUE(has(decoded.text, "symbol: \"")) << decoded.text;

    // A record that is not complete is refused.
    testsupport::writeFile(home / "short.clsrecord", "{\"schema\":{\"version\":1,\"expected_lines\":21}}\n");
    testsupport::runCommand(std::string(LANTREL_KRAVLO_REPORT) + " '" + (home / "short.clsrecord").string() + "' '" +
                                (home / "short.cls").string() + "' 2>&1",
                            &status);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(home / "short.cls"));
}

}  // namespace
