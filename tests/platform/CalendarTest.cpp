/*
 * Tests calendar arithmetic and time zones: day counts relative to 1970-01-01, splitting a Date
 * into components and back, carrying out-of-range fields, fixed offsets, and the local zone read
 * from TZ. TZEnvironment swaps TZ and calls tzset on entry and on exit, so local-zone tests see
 * their own rule and later tests see the old setting. The random test is seeded through
 * RandomSourceScope, so it draws the same dates on every run.
 */
#include "platform/Calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Random.h"

using namespace platform;

namespace {

// Sets TZ for the life of the object and restores it afterwards.
class TZEnvironment {
public:
    // The old value is saved only when TZ was set, so the destructor can tell whether to restore
    // it or to unset it.
    explicit TZEnvironment(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TZEnvironment() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// US Eastern time by its POSIX rule (no time-zone database needed): EST,
// and EDT from the second Sunday of March to the first Sunday of November.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace

TEST(Calendar, CountsDaysAcrossLeapRules) {
    const struct {
        int y, m, d;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},      {1969, 12, 31, -1},   {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
        {1900, 3, 1, -25508}, {1600, 2, 29, -135081}, {2100, 3, 1, 47541}, {1, 1, 1, -719162},
    };
    // Each case is checked both ways: from the civil date to days and back. 2000-02-29 and
    // 2000-03-01 are one day apart because 2000 is a leap year.
    for (const auto& c : cases) {
        EXPECT_EQ(Calendar::daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(Calendar::civilFromDays(c.days), (CivilDay{c.y, c.m, c.d})) << c.days;
    }
    // A year divisible by 400 is a leap year, one divisible by 100 but not 400 is not, and any
    // other year divisible by 4 is.
    EXPECT_TRUE(Calendar::isLeapYear(2000));
    EXPECT_FALSE(Calendar::isLeapYear(1900));
    EXPECT_TRUE(Calendar::isLeapYear(2024));
    EXPECT_EQ(Calendar::daysInMonth(1900, 2), 28);
    EXPECT_EQ(Calendar::daysInMonth(2000, 2), 29);
    EXPECT_EQ(Calendar::daysInMonth(2023, 4), 30);
    // A month outside 1 to 12 gives zero days rather than failing.
    EXPECT_EQ(Calendar::daysInMonth(2023, 13), 0);
}

TEST(Calendar, AgreesWithTheCLibraryInUtc) {
    RandomSourceScope seeded(7);
    for (int i = 0; i < 2000; ++i) {
        // Any second between about 1139 and 4800.
        auto seconds = static_cast<std::int64_t>(Random::uniform(116'000'000'000ull)) - 26'000'000'000ll;
        std::time_t t = static_cast<std::time_t>(seconds);
        std::tm expected{};
        ASSERT_NE(::gmtime_r(&t, &expected), nullptr);
        // A quarter second is added because 0.25 is exact in a double, so both the fraction and
        // the round trip can be compared exactly.
        DateComponents c = Calendar::components(Date{static_cast<double>(seconds) + 0.25}, TimeZone::utc());
        ASSERT_EQ(c.year, expected.tm_year + 1900) << seconds;
        ASSERT_EQ(c.month, expected.tm_mon + 1) << seconds;
        ASSERT_EQ(c.day, expected.tm_mday) << seconds;
        ASSERT_EQ(c.hour, expected.tm_hour) << seconds;
        ASSERT_EQ(c.minute, expected.tm_min) << seconds;
        ASSERT_EQ(c.second, expected.tm_sec) << seconds;
        // The C library counts weekdays from 0 for Sunday and days of the year from 0; the
        // components count both from 1.
        ASSERT_EQ(c.weekday, expected.tm_wday + 1) << seconds;
        ASSERT_EQ(c.dayOfYear, expected.tm_yday + 1) << seconds;
        ASSERT_DOUBLE_EQ(c.fraction, 0.25);
        Date back = Calendar::date(c.year, c.month, c.day, c.hour, c.minute, c.second + c.fraction, TimeZone::utc());
        ASSERT_EQ(back.secondsSince1970, static_cast<double>(seconds) + 0.25);
    }
}

TEST(Calendar, SplitsDatesBeforeNineteenSeventyCorrectly) {
    // Half a second before 1970 must fall into the last second of 1969 with a fraction of 0.5, not
    // -0.5.
    DateComponents c = Calendar::components(Date{-0.5}, TimeZone::utc());
    EXPECT_EQ(c.year, 1969);
    EXPECT_EQ(c.month, 12);
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.hour, 23);
    EXPECT_EQ(c.minute, 59);
    EXPECT_EQ(c.second, 59);
    EXPECT_DOUBLE_EQ(c.fraction, 0.5);
    EXPECT_EQ(c.weekday, 4);  // Wednesday
}

TEST(Calendar, CarriesFieldsOutOfRangeOver) {
    auto utc = TimeZone::utc();
    auto fields = [&](Date d) {
        auto c = Calendar::components(d, utc);
        return std::tuple(c.year, c.month, c.day, c.hour, c.minute, c.second);
    };
    // Month 0 is December of the year before, and day 0 of March is the last day of February,
    // which is 29 in the leap year 2012.
    EXPECT_EQ(fields(Calendar::date(2012, 0, 1, 0, 0, 0, utc)), std::tuple(2011, 12, 1, 0, 0, 0));
    EXPECT_EQ(fields(Calendar::date(2012, 3, 0, 0, 0, 0, utc)), std::tuple(2012, 2, 29, 0, 0, 0));
    // Hour 24 on the last day of the year carries into the next year.
    EXPECT_EQ(fields(Calendar::date(2012, 12, 31, 24, 0, 0, utc)), std::tuple(2013, 1, 1, 0, 0, 0));
    // Month 14 is February of the next year. Month -11 is January 2011, and month -12 is December
    // 2010, twelve months back from month 0.
    EXPECT_EQ(fields(Calendar::date(2012, 14, 1, 0, 0, 0, utc)), std::tuple(2013, 2, 1, 0, 0, 0));
    EXPECT_EQ(fields(Calendar::date(2012, -11, 1, 0, 0, 0, utc)), std::tuple(2011, 1, 1, 0, 0, 0));
    EXPECT_EQ(fields(Calendar::date(2012, -12, 1, 0, 0, 0, utc)), std::tuple(2010, 12, 1, 0, 0, 0));
    // Second 60 carries into the next minute.
    EXPECT_EQ(fields(Calendar::date(2012, 1, 1, 0, 0, 60, utc)), std::tuple(2012, 1, 1, 0, 1, 0));
}

TEST(Calendar, UsesTheOffsetOfAFixedZone) {
    Date noonUtc = Calendar::date(2012, 1, 31, 12, 0, 0, TimeZone::utc());
    // 19800 seconds is five and a half hours, so noon UTC reads 17:30.
    auto india = TimeZone::fixed(19800);
    DateComponents c = Calendar::components(noonUtc, india);
    EXPECT_EQ(c.hour, 17);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.offsetSeconds, 19800);
    EXPECT_EQ(Calendar::date(2012, 1, 31, 17, 30, 0, india), noonUtc);
    // Across the date line backwards.
    c = Calendar::components(Calendar::date(2012, 1, 1, 3, 0, 0, TimeZone::utc()), TimeZone::fixed(-8 * 3600));
    // An offset of minus eight hours moves 03:00 UTC on January 1 back to 19:00 on the day before,
    // in the previous year.
    EXPECT_EQ(std::tuple(c.year, c.month, c.day, c.hour), std::tuple(2011, 12, 31, 19));
}

TEST(Calendar, FollowsTheLocalZoneAndItsDaylightSavingChanges) {
    TZEnvironment tz(kEastern);
    auto local = TimeZone::local();
    // A rule-based zone has no fixed offset, since its offset changes with daylight saving.
    EXPECT_FALSE(local.fixedOffset().has_value());

    Date july = Calendar::date(2021, 7, 4, 13, 5, 9, TimeZone::utc());
    Date january = Calendar::date(2021, 1, 4, 13, 5, 9, TimeZone::utc());
    EXPECT_EQ(local.offsetAt(july), -4 * 3600);
    EXPECT_EQ(local.offsetAt(january), -5 * 3600);
    EXPECT_EQ(local.abbreviationAt(july), "EDT");
    EXPECT_EQ(local.abbreviationAt(january), "EST");
    // July is in daylight time, so 13:05:09 UTC is 09:05:09 local at minus four hours; in January
    // the same UTC time is 08:05:09 at minus five.
    EXPECT_EQ(Calendar::components(july, local).hour, 9);
    EXPECT_EQ(Calendar::date(2021, 7, 4, 9, 5, 9, local), july);
    EXPECT_EQ(Calendar::date(2021, 1, 4, 8, 5, 9, local), january);

    // 2021-03-14 02:30 does not exist (clocks go from 02:00 EST to 03:00
    // EDT): read with the offset before the change, it is 03:30 EDT.
    Date skipped = Calendar::date(2021, 3, 14, 2, 30, 0, local);
    // 02:30 taken at the EST offset of minus five hours is 07:30 UTC.
    EXPECT_EQ(skipped, Calendar::date(2021, 3, 14, 7, 30, 0, TimeZone::utc()));
    // 2021-11-07 01:30 occurs twice; either answer is that wall time.
    Date twice = Calendar::date(2021, 11, 7, 1, 30, 0, local);
    DateComponents c = Calendar::components(twice, local);
    EXPECT_EQ(std::tuple(c.day, c.hour, c.minute), std::tuple(7, 1, 30));
    // Just around the changes the wall times are exact.
    EXPECT_EQ(Calendar::date(2021, 3, 14, 1, 59, 59, local), Calendar::date(2021, 3, 14, 6, 59, 59, TimeZone::utc()));
    EXPECT_EQ(Calendar::date(2021, 3, 14, 3, 0, 0, local), Calendar::date(2021, 3, 14, 7, 0, 0, TimeZone::utc()));
}

TEST(Calendar, ReadsTzAgainWhenItChanges) {
    Date date = Calendar::date(2021, 1, 4, 12, 0, 0, TimeZone::utc());
    {
        TZEnvironment tz("UTC0");
        EXPECT_EQ(TimeZone::local().offsetAt(date), 0);
    }
    {
        TZEnvironment tz("JST-9");
        // POSIX TZ signs are reversed, so JST-9 is nine hours ahead of UTC. The new value takes
        // effect for a fresh local zone right after TZ changes.
        EXPECT_EQ(TimeZone::local().offsetAt(date), 9 * 3600);
        EXPECT_EQ(TimeZone::local().abbreviationAt(date), "JST");
    }
}

TEST(TimeZone, CurrentIsLocalUnlessATestReplacesIt) {
    // current is the local zone by default; TimeZoneScope substitutes another zone only while it
    // lives.
    EXPECT_EQ(TimeZone::current(), TimeZone::local());
    {
        TimeZoneScope scope(TimeZone::fixed(3600));
        EXPECT_EQ(TimeZone::current(), TimeZone::fixed(3600));
    }
    EXPECT_EQ(TimeZone::current(), TimeZone::local());
    EXPECT_TRUE(TimeZone::utc().isUTC());
    EXPECT_EQ(TimeZone::utc().abbreviationAt(Date{}), "GMT");
    // Fixed zones are named by their offset from GMT, with minutes shown only when they are not
    // zero.
    EXPECT_EQ(TimeZone::fixed(19800).abbreviationAt(Date{}), "GMT+5:30");
    EXPECT_EQ(TimeZone::fixed(-8 * 3600).abbreviationAt(Date{}), "GMT-8");
}

TEST(Date, NowReadsTheClockSeam) {
    ManualTimeScope manual(1234.5);
    EXPECT_EQ(Date::now(), Date{1234.5});
    // advance moves the manual clock forward by 10 seconds, from 1234.5 to 1244.5.
    Clock::advance(10);
    EXPECT_EQ(Date::now(), Date{1244.5});
}
