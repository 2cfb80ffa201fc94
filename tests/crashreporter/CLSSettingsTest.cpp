// The service's settings as the reporter caches and reads them: getters on
// fixture dictionaries with their defaults, the cache's validity on the
// manual clock, the user's two choices, the prompt texts through the string
// table, and the session identifier.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <regex>

#include "TestSupport.h"
#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSUUID.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

using platform::Value;

namespace {

// Gives each test its own temporary application home and resets the standard user defaults before
// and after the test, so a choice stored in one test does not reach the next.
class CLSSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserDefaults::resetStandardUserDefaults(); }
    void TearDown() override { platform::UserDefaults::resetStandardUserDefaults(); }

    // Builds settings straight from an in-memory dictionary, with the cache path inside the
    // temporary home; nothing is written to disk here.
    CLSSettings settings(Value dictionary) { return CLSSettings(home / "settings.plist", std::move(dictionary)); }

    // Members are built in declaration order, so the directory exists before the scope below
    // points the application home at it, and the scope ends before the directory goes away.
    testsupport::TempDir home;
    platform::ApplicationHomeScope scope{home.path()};
};

}  // namespace

// With only settings_version present, every getter falls back to its default. With nothing saying
// how long the cache holds, it counts as outdated from the start.
TEST_F(CLSSettingsTest, AbsentKeysAnswerTheirDefaults) {
    const CLSSettings s = settings(Value::dictionary({{"settings_version", 2}}));
    EXPECT_TRUE(s.isOutdated());
    EXPECT_EQ(s.logBufferSize(), 0u);
    EXPECT_EQ(s.maxCustomKeyValuePairs(), 0u);
    EXPECT_TRUE(s.shouldCollectCrashReports());
    // None of the five URL getters yields a value when the sections are missing.
    EXPECT_FALSE(s.reportsURL() || s.appURL() || s.settingsURL() || s.analyticsURL() || s.betaUpdateEndpoint());
    EXPECT_FALSE(s.appNeedsOnboarding());
    EXPECT_FALSE(s.requiresUpdate());
    EXPECT_FALSE(s.shouldRequestPermissionToSubmit());
    EXPECT_FALSE(s.shouldIncludeInteractiveCancelOption() || s.shouldIncludeInteractiveAlwaysSendOption());
    EXPECT_FALSE(s.shouldCollectProcesess());
    EXPECT_EQ(s.interactivePromptTitle(), "Send Crash Report?");
    EXPECT_EQ(s.interactivePromptMessage(),
              "Looks like we crashed! Please help us fix the problem by sending a crash report.");
    EXPECT_EQ(s.interactivePromptSendTitle(), "Send");
    EXPECT_EQ(s.interactivePromptAlwaysSendTitle(), "Always Send");
    EXPECT_EQ(s.interactivePromptCancelTitle(), "Don't Send");
    EXPECT_FALSE(s.iconHash());
    // With no icon section, the size is the pair (0, 0), not an empty value.
    EXPECT_EQ(s.iconSize(), std::make_pair(0.0, 0.0));
    EXPECT_FALSE(s.iconPrerendered());
    EXPECT_FALSE(s.shouldCollectAnalytics() || s.shouldTrackViewControllers() || s.shouldFlushAnalyticsOnBackground());
    // The three analytics counts are checked together through their sum.
    EXPECT_EQ(s.flushIntervalSecs() + s.maxFileCountPerSend() + s.maxPendingSendFileCount(), 0u);
    EXPECT_EQ(s.maxByteSizePerFile(), 0u);
    // The beta suspend duration is the one count here whose default is not zero: an hour, 3600 s.
    EXPECT_EQ(s.betaUpdateSuspendDurationSecs(), 3600u);
    EXPECT_FALSE(s.shouldSubmitSynchronously());
    // Collecting on the platform is on unless the service says otherwise.
    EXPECT_TRUE(s.shouldCollectOnPlatform());
    EXPECT_TRUE(s.appDictionary().isNull());
}

// Each value sits under its section ("app", "session", "settings", "prompt", "beta", "analytics"),
// and the getters read it from there.
TEST_F(CLSSettingsTest, GivenValuesAreRead) {
    const CLSSettings s = settings(Value::dictionary({
        {"app", Value::dictionary({{"status", "new"}, {"update_required", true},
                                   {"reports_url", "https://r.example/reports"}, {"url", "https://r.example/apps"},
                                   {"icon", Value::dictionary({{"hash", "abc"}, {"width", 152}, {"height", 120.5},
                                                               {"prerendered", true}})}})},
        {"session", Value::dictionary({{"log_buffer_size", std::int64_t{-2}}, {"max_custom_key_value_pairs", 64}})},
        {"settings", Value::dictionary({{"collect_reports", false}, {"collect_procesess", true}})},
        {"prompt", Value::dictionary({{"title", "Oops"}, {"show_always_send_button", true}})},
        {"beta", Value::dictionary({{"update_endpoint", "https://r.example/beta"}, {"update_suspend_duration", 0}})},
        {"analytics", Value::dictionary({{"max_byte_size_per_file", std::int64_t{0x1'0000'0005}}})},
    }));
    // An app status of "new" is what makes onboarding needed.
    EXPECT_TRUE(s.appNeedsOnboarding());
    EXPECT_TRUE(s.requiresUpdate());
    EXPECT_EQ(s.reportsURL()->absoluteString(), "https://r.example/reports");
    EXPECT_EQ(s.appURL()->absoluteString(), "https://r.example/apps");
    EXPECT_EQ(s.iconHash(), "abc");
    EXPECT_EQ(s.iconSize(), std::make_pair(152.0, 120.5));
    EXPECT_TRUE(s.iconPrerendered());
    // A 32-bit value, sign-extended.
    EXPECT_EQ(s.logBufferSize(), 0xFFFF'FFFF'FFFF'FFFEull);
    // 0x1'0000'0005 comes back as 5, because only its low 32 bits are kept (0x0000'0005).
    EXPECT_EQ(s.maxByteSizePerFile(), 5u);
    EXPECT_EQ(s.maxCustomKeyValuePairs(), 64u);
    EXPECT_FALSE(s.shouldCollectCrashReports());
    // The key is spelled "collect_procesess" in the dictionary, the same way as the getter's name.
    EXPECT_TRUE(s.shouldCollectProcesess());
    EXPECT_EQ(s.interactivePromptTitle(), "Oops");
    EXPECT_TRUE(s.shouldIncludeInteractiveAlwaysSendOption());
    EXPECT_EQ(s.betaUpdateEndpoint()->absoluteString(), "https://r.example/beta");
    // 0 is an answer of its own; only a missing key gives 3600.
    EXPECT_EQ(s.betaUpdateSuspendDurationSecs(), 0u);
}

// For each case, a fresh cache is written, read back, and found valid for exactly validFor
// seconds. It is not outdated at validFor − 1 and is outdated at validFor. An absent or zero
// duration both give 3600.
TEST_F(CLSSettingsTest, CacheValidityFollowsCacheDuration) {
    // The clock moves only when advance is called. Each case writes a new cache at the current
    // reading, so time advanced in earlier cases does not carry over.
    platform::ManualTimeScope time;
    struct Case {
        const char* title;
        std::optional<Value> duration;
        double validFor;
    };
    for (const Case& c : {Case{"absent", std::nullopt, 3600}, Case{"zero", Value(0), 3600},
                          Case{"two hours", Value(7200), 7200}}) {
        SCOPED_TRACE(c.title);
        Value section = Value::dictionary();
        if (c.duration) section.set("cache_duration", *c.duration);
        const auto path = home / "settings.plist";
        // settings_version 2 is needed, or withCachePath would refuse the file.
        ASSERT_TRUE(CLSSettings::writeSettings(Value::dictionary({{"settings_version", 2}, {"settings", section}}), path));
        auto s = CLSSettings::withCachePath(path);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->isOutdated());
        // The two steps pin the boundary: the cache stays valid through second validFor − 1 and is
        // outdated once exactly validFor has passed.
        platform::Clock::advance(c.validFor - 1);
        EXPECT_FALSE(s->isOutdated());
        platform::Clock::advance(1);
        EXPECT_TRUE(s->isOutdated());
    }
}

// What the service says about time is kept within sane bounds: a cache
// duration beyond every date a property list can hold used to make the
// cache unwritable (and reporting stopped); intervals of zero or of a
// hundred years do no good either.
TEST_F(CLSSettingsTest, DurationsAndIntervalsStayWithinBounds) {
    // Each case checks the effective duration at its edge. 2,000,000,000 s is cut to
    // kMaximumCacheDuration. A negative value or a string falls back to 3600. 90.5 loses its
    // fraction, so the cache is already outdated at 90 s.
    platform::ManualTimeScope time;
    struct Case {
        const char* title;
        Value duration;
        double validFor;
    };
    for (const Case& c : {Case{"two thousand million seconds", Value(std::int64_t{2000000000}),
                               CLSSettings::kMaximumCacheDuration},
                          Case{"negative", Value(-5), 3600}, Case{"not a number", Value("forever"), 3600},
                          Case{"a fraction", Value(90.5), 90}}) {
        SCOPED_TRACE(c.title);
        const auto path = home / "settings.plist";
        ASSERT_TRUE(CLSSettings::writeSettings(
            Value::dictionary({{"settings_version", 2}, {"settings", Value::dictionary({{"cache_duration", c.duration}})}}),
            path));
        auto s = CLSSettings::withCachePath(path);
        ASSERT_TRUE(s);
        platform::Clock::advance(c.validFor - 1);
        EXPECT_FALSE(s->isOutdated());
        platform::Clock::advance(1);
        EXPECT_TRUE(s->isOutdated());
    }
    // A cache valid further ahead than any cache may be was not written by
    // the reporter: it counts as outdated.
    const double now = platform::Date::now().secondsSince1970;
    // This writes valid_until directly as a date, without going through writeSettings, to test how
    // the expiry is judged when it is read.
    auto validUntil = [&](double at) {
        return settings(Value::dictionary(
            {{"settings", Value::dictionary({{"valid_until", Value(platform::Date{at})}})}}));
    };
    // The first expiry lies an hour past the longest allowed cache, so it counts as outdated. The
    // second, one day ahead, is within bounds and stays valid.
    EXPECT_TRUE(validUntil(now + CLSSettings::kMaximumCacheDuration + 3600).isOutdated());
    EXPECT_FALSE(validUntil(now + 86400).isOutdated());

    // Builds settings holding a single key in a single section.
    auto with = [&](const char* section, const char* key, Value value) {
        return settings(Value::dictionary({{section, Value::dictionary({{key, std::move(value)}})}}));
    };
    // Four thousand million seconds is about 127 years.
    const Value hundredYears(std::int64_t{4000000000});
    // The flush interval is bounded on both sides. 1 is raised to kMinimumFlushInterval, 0 stays 0
    // rather than being raised, 600 passes unchanged, and the hundred-year value is lowered to
    // kMaximumInterval.
    EXPECT_EQ(with("analytics", "flush_interval_secs", Value(1)).flushIntervalSecs(), CLSSettings::kMinimumFlushInterval);
    EXPECT_EQ(with("analytics", "flush_interval_secs", Value(0)).flushIntervalSecs(), 0u);
    EXPECT_EQ(with("analytics", "flush_interval_secs", Value(600)).flushIntervalSecs(), 600u);
    EXPECT_EQ(with("analytics", "flush_interval_secs", hundredYears).flushIntervalSecs(), CLSSettings::kMaximumInterval);
    // The beta suspend duration is capped by the same kMaximumInterval.
    EXPECT_EQ(with("beta", "update_suspend_duration", hundredYears).betaUpdateSuspendDurationSecs(),
              CLSSettings::kMaximumInterval);
}

TEST_F(CLSSettingsTest, OnlyVersionTwoIsReadBackAndAFailedWriteKeepsTheCache) {
    const auto path = home / "settings.plist";
    // With no file at the path, there is no cache at all.
    EXPECT_FALSE(CLSSettings::withCachePath(path));  // none yet
    // Written, but never read back: every start fetches again.
    for (const Value& version : {Value(1), Value("2"), Value()}) {
        Value answer = Value::dictionary({{"app", Value::dictionary({{"status", "activated"}})}});
        if (!version.isNull()) answer.set("settings_version", version);
        ASSERT_TRUE(CLSSettings::writeSettings(answer, path));
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(CLSSettings::withCachePath(path)) << version.description();
    }
    ASSERT_TRUE(CLSSettings::writeSettings(
        Value::dictionary({{"settings_version", 2}, {"app", Value::dictionary({{"status", "new"}})}}), path));
    // The cache file is readable and writable by its owner only (mode 0600).
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An answer with no property-list form cannot be written: the last
    // good cache stays.
    Value unwritable = Value::dictionary({{"settings_version", 2}, {"app", Value::array({Value()})}});
    EXPECT_FALSE(CLSSettings::writeSettings(unwritable, path));
    auto kept = CLSSettings::withCachePath(path);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->appNeedsOnboarding());
    // A null answer and an empty path both make the write fail.
    EXPECT_FALSE(CLSSettings::writeSettings(Value(), path));
    EXPECT_FALSE(CLSSettings::writeSettings(Value::dictionary(), ""));
    // A file that does not parse as a property list reads as no cache.
    testsupport::writeFile(path, "not a property list");
    EXPECT_FALSE(CLSSettings::withCachePath(path));
}

// The user's choices override the service. With prompt_enabled set by the service, the reporter
// asks for permission until the user chooses to always send. The collect key in user defaults
// overrides collect_reports in both directions.
TEST_F(CLSSettingsTest, UserChoicesOverrideTheService) {
    const CLSSettings s = settings(Value::dictionary(
        {{"features", Value::dictionary({{"prompt_enabled", true}})},
         {"settings", Value::dictionary({{"collect_reports", true}})}}));
    EXPECT_TRUE(s.shouldRequestPermissionToSubmit());
    EXPECT_FALSE(CLSSettings::userDesiresReportsAlwaysBeSent());
    CLSSettings::setUserDesiresReportsAlwaysBeSent(true);
    EXPECT_FALSE(s.shouldRequestPermissionToSubmit());
    // Remembered by the next run (its defaults read from the file).
    platform::UserDefaults::resetStandardUserDefaults();
    // After the reset, the choice is still set, so setUserDesiresReportsAlwaysBeSent stored it
    // rather than keeping it only in memory.
    EXPECT_TRUE(CLSSettings::userDesiresReportsAlwaysBeSent());

    EXPECT_TRUE(s.shouldCollectCrashReports());
    platform::UserDefaults::standardUserDefaults().setBool(false, CLSSettings::kShouldCollectKey);
    EXPECT_FALSE(s.shouldCollectCrashReports());
    platform::UserDefaults::standardUserDefaults().setBool(true, CLSSettings::kShouldCollectKey);
    EXPECT_TRUE(s.shouldCollectCrashReports());
}

// The string table is consulted for each prompt text, ahead of the service. The table has only the
// title, so the title comes from the table, the send title from the service, and the cancel title
// from the built-in default.
TEST_F(CLSSettingsTest, TheBundlesStringTableOverridesTheServicesTexts) {
    testsupport::TempDir bundle;
    // An Info.plist holding an empty dictionary is enough for the directory to act as the main
    // bundle.
    testsupport::writeFile(bundle / "Info.plist",
                           R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)");
    std::filesystem::create_directories(bundle / "en.lproj");
    testsupport::writeFile(bundle / "en.lproj" / "Kravlo.strings",
                           "\"KravloCrashSubmissionPromptTitle\" = \"Quarlo stopped\";\n");
    // Only EXPECTs follow, so the reset of the bundle path further down is always reached.
    platform::Bundle::setMainBundlePath(bundle.path());
    const CLSSettings s = settings(Value::dictionary(
        {{"prompt", Value::dictionary({{"title", "From the service"}, {"send_button_title", "Report"}})}}));
    EXPECT_EQ(s.interactivePromptTitle(), "Quarlo stopped");
    EXPECT_EQ(s.interactivePromptSendTitle(), "Report");
    EXPECT_EQ(s.interactivePromptCancelTitle(), "Don't Send");
    platform::Bundle::setMainBundlePath(std::nullopt);
}

// With the clock at 1700000000.1239, the 16 bytes are laid out as follows. Bytes 0–3 hold the
// seconds (1700000000) big-endian. Bytes 4–5 hold the milliseconds (.1239 gives 123). Bytes 6–7
// hold a sequence number. Bytes 8–9 hold the low 16 bits of the process id. Bytes 10–15 hold the
// first six segment bytes.
TEST(CLSUUID, FieldsTextAndSequence) {
    platform::ManualTimeScope time(1700000000.1239);
    const std::string segment = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
    // The characters of the text themselves are the segment bytes; the text is not read as hex.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(segment.data()), segment.size());
    auto first = CLSUUID::generateWithSegmentData(bytes);
    auto second = CLSUUID::generateWithSegmentData(bytes);
    ASSERT_TRUE(first && second);
    const auto& d = first->data();
    EXPECT_EQ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3], 1700000000);
    EXPECT_EQ((d[4] << 8) | d[5], 123);
    EXPECT_EQ((d[8] << 8) | d[9], ::getpid() & 0xFFFF);
    EXPECT_EQ(std::string(d.begin() + 10, d.end()), "a94a8f");
    // The same millisecond: only the sequence differs, by one.
    const auto& e = second->data();
    EXPECT_EQ(((e[6] << 8) | e[7]) - ((d[6] << 8) | d[7]), 1);
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + 6, e.begin()));
    const std::string text = first->stringValue();
    // The text is 32 uppercase hex digits, one pair per byte, grouped 12-4-4-12.
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{12}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << text;
    // The first 12 digits are the seconds as 8 hex digits followed by the milliseconds as 4, here
    // 6553F100 and 007B.
    EXPECT_EQ(text.substr(0, 12), fmt::format("{:08X}{:04X}", 1700000000, 123));
    EXPECT_EQ(text.substr(text.size() - 12), "613934613866");  // "a94a8f" as hex
    EXPECT_EQ(first->description(), text);

    // Fewer than six segment bytes, whether five or none, gives no identifier.
    EXPECT_FALSE(CLSUUID::generateWithSegmentData(bytes.first(5)));
    EXPECT_FALSE(CLSUUID::generateWithSegmentData({}));
}
