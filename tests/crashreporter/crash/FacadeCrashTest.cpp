// The facade in a child that really crashes: started with capture on, the
// device's orientation, battery and proximity, the status bar and the
// background state change after the start and reach the record through the
// facade's observers; every public setter leaves its percent-escaped text;
// Kravlo::crash dies by SIGILL with the custom exception, and
// Kravlo::raiseObjCException by an uncaught std::out_of_range. Asked to
// collect processes, the facade refreshes the process list at once and at
// each 30-second tick while the flag is set.

#include <gtest/gtest.h>
#include <signal.h>

#include "CrashTestSupport.h"
#include "TestSupport.h"

using crashtest::CrashRun;
using crashtest::RecordSummary;

namespace {

constexpr const char* kAdvertising = "6D92078A-8246-4BA4-AE5B-76104861E7DC";

}  // namespace

TEST(FacadeCrash, DeviceStateSettersAndTheCustomExceptionReachTheRecord) {
    testsupport::EnvScope reporting("CrashReporting", nullptr);
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"--advertising-id", kAdvertising, "facade-crash"});
    ASSERT_TRUE(run.diedBy(SIGILL)) << run.output;
    ASSERT_EQ(run.value("initialized"), "1");
    RecordSummary record = crashtest::summarize(run.value("record"));
    ASSERT_EQ(record.order, "ok");
    EXPECT_EQ(record.text("signal/name"), "SIGILL");

    // Read at the start, then kept current by the observers.
    EXPECT_EQ(record.number("host/device_orientation"), 6u) << "face down";
    EXPECT_EQ(record.number("host/ui_orientation"), 4u) << "landscape left, as at the start";
    EXPECT_EQ(record.text("host/battery_level"), "0.25");
    EXPECT_EQ(record.number("host/charging_state"), 2u) << "charging";
    EXPECT_EQ(record.at("host/proximity_on"), "true");
    EXPECT_EQ(record.at("host/is_backgrounded"), "true");
    EXPECT_EQ(record.text("identity/advertising_id"), kAdvertising);

    EXPECT_EQ(record.text("user/id"), "user%2017");
    EXPECT_EQ(record.text("user/name"), "(null)");
    EXPECT_EQ(record.text("user/email"), "ann@example.org");
    const std::pair<const char*, const char*> keys[] = {
        {"text", "50%25%20%22off%22"}, {"number", "42"}, {"flag", "1"},     {"link", "https://example.org/a?b=c"},
        {"int", "-7"},                 {"bool", "NO"},   {"float", "1.500000"},
    };
    for (const auto& [key, value] : keys) {
        EXPECT_EQ(record.text(std::string("custom_attributes/") + key), value) << key;
    }
    EXPECT_FALSE(record.has("custom_attributes/nothing")) << "null stores nothing";
    EXPECT_EQ(record.text("executable/dev_platform"), "Unity%20Engine");
    EXPECT_EQ(record.text("executable/dev_platform_version"), "5.0");

    EXPECT_EQ(record.text("exception/name"), "GameError");
    EXPECT_EQ(record.text("exception/reason"), "level%20%223%22%20failed");
    ASSERT_EQ(record.size("exception/backtrace"), 1u);
    EXPECT_EQ(record.number("exception/backtrace/0/address"), 0x1234u);
    EXPECT_EQ(record.text("exception/backtrace/0/symbol"), "custom_frame");
    EXPECT_EQ(record.text("exception/backtrace/0/file"), "Game.cs");
    EXPECT_EQ(record.number("exception/backtrace/0/line"), 12u);
}

TEST(FacadeCrash, RaiseEndsInAnUncaughtRangeError) {
    testsupport::EnvScope reporting("CrashReporting", nullptr);
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"facade-raise"});
    ASSERT_TRUE(run.diedBy(SIGABRT)) << run.output;
    RecordSummary record = crashtest::summarize(run.value("record"));
    EXPECT_EQ(record.text("exception/name"), "std::out_of_range");
    EXPECT_FALSE(record.has("identity/advertising_id")) << "no advertising support linked";
}

TEST(FacadeCrash, TheProcessListIsRefreshedAtOnceAndEveryThirtySecondsWhileAskedFor) {
    testsupport::EnvScope reporting("CrashReporting", nullptr);
    testsupport::TempDir home;
    CrashRun run = crashtest::runCrasher(home.path(), {"collect-processes"});
    ASSERT_EQ(run.exitCode(), 0) << run.output;
    ASSERT_EQ(run.value("initialized"), "1");
    const std::pair<const char*, const char*> steps[] = {
        {"collected-at-once", "1"}, {"timer", "1"},
        {"refreshed-before-tick", "0"}, {"refreshed-at-tick", "1"},
        {"refreshed-after-clearing", "0"}, {"refreshed-after-setting-again", "1"},
    };
    for (const auto& [step, expected] : steps) EXPECT_EQ(run.value(step), expected) << step;
}
