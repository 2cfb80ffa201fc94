/*
 * Tests DateFormatter's fixed HTTP and RFC 3339 writers and readers, and its pattern-driven
 * formatter in both directions. Times that depend on now are pinned with ManualTimeScope, so
 * two-digit years resolve the same way on every run. The process zone is swapped through the TZ
 * variable for the screen styles. Random round trips draw from seeded RandomSourceScope sources.
 * Each accepted parse is checked against an exact count of seconds since 1970; refusals show as an
 * empty optional or, for bad patterns, an Exception named DateFormatterException.
 */
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Random.h"

using namespace platform;
using Style = DateFormatter::Style;

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr double kExample = 784111777;

// Sets the process TZ variable for its lifetime and afterwards restores the earlier value, or
// unsets it if there was none. tzset is called both times so the C library rereads the zone.
class FormatterTimeZone {
public:
    explicit FormatterTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~FormatterTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Holds no value when TZ was unset on entry, so the destructor unsets it rather than restoring
    // it.
    std::optional<std::string> old_;
};

// A POSIX TZ rule: a standard and a daylight abbreviation with their offset, followed by the two M
// rules that bound the daylight period. Summer and winter cases therefore get different offsets.
constexpr const char* kEasternZone = "EST5EDT,M3.2.0,M11.1.0";

// Builds a Date from calendar fields read in UTC, so expected instants can be written as plain UTC
// wall times.
Date utc(int y, int mo, int d, int h, int mi, double s) { return Calendar::date(y, mo, d, h, mi, s, TimeZone::utc()); }

}  // namespace

TEST(DateFormatter, WritesHttpDatesInRfc1123Form) {
    EXPECT_EQ(DateFormatter::httpDate(Date{kExample}), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Fractions of a second are dropped, never rounded up to the next second.
    EXPECT_EQ(DateFormatter::httpDate(Date{kExample + 0.999}), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(DateFormatter::httpDate(Date{0}), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(DateFormatter::httpDate(utc(2000, 2, 29, 23, 59, 59)), "Tue, 29 Feb 2000 23:59:59 GMT");
    EXPECT_EQ(DateFormatter::httpDate(utc(2038, 1, 19, 3, 14, 8)), "Tue, 19 Jan 2038 03:14:08 GMT");
}

TEST(DateFormatter, ReadsTheThreeHttpDateForms) {
    // Pins now for the RFC 850 form, whose two-digit year is placed relative to the current year.
    ManualTimeScope manual(utc(2025, 6, 1, 0, 0, 0).secondsSince1970);
    const char* forms[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",   // RFC 1123
        "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
        "Sun Nov  6 08:49:37 1994",        // asctime
        "Sun Nov 6 08:49:37 1994",
    };
    for (const char* text : forms) {
        auto date = DateFormatter::parseHTTPDate(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(date->secondsSince1970, kExample) << text;
    }
    // A two-digit day in the asctime form is read too; a day ten days later is 10 * 86400 seconds
    // on.
    EXPECT_EQ(DateFormatter::parseHTTPDate("Wed Nov 16 08:49:37 1994")->secondsSince1970, kExample + 10 * 86400);
}

// With the current year pinned, a two-digit year goes to the nearest year at most 50 years ahead.
// 75 lands exactly 50 years ahead and stays there; 76 would be 51 ahead, so it moves back a
// century.
TEST(DateFormatter, PlacesTwoDigitHttpYearsAtMostFiftyYearsAhead) {
    ManualTimeScope manual(utc(2025, 6, 1, 0, 0, 0).secondsSince1970);
    const std::pair<const char*, int> cases[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", 1994},
        {"Monday, 06-Nov-60 08:49:37 GMT", 2060},  // 35 years ahead
        {"Monday, 06-Nov-75 08:49:37 GMT", 2075},  // exactly 50 ahead
        {"Monday, 06-Nov-76 08:49:37 GMT", 1976},  // 51 ahead: the century before
        {"Monday, 06-Nov-00 08:49:37 GMT", 2000},
    };
    for (const auto& [text, year] : cases) {
        auto date = DateFormatter::parseHTTPDate(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(Calendar::components(*date, TimeZone::utc()).year, year) << text;
    }
}

TEST(DateFormatter, RefusesMalformedHttpDates) {
    const char* invalid[] = {
        "",
        "Sunday",
        "Sun, 06 Nov 1994 08:49:37 PST",       // not GMT
        "Sun, 06 Nov 1994 08:49:37",           // no zone
        "Sun, 06 Nov 1994 08:49:37 GMT extra", // trailing text
        "Sun, 31 Nov 1994 08:49:37 GMT",       // no such day
        "Sun, 29 Feb 1900 08:49:37 GMT",       // 1900 is no leap year
        "Sun, 06 Nov 1994 24:00:00 GMT",       // hour out of range
        "Sun, 06 Nov 1994 08:60:00 GMT",       // minute out of range
        "Sun, 06 Foo 1994 08:49:37 GMT",       // no month
        "Xyz, 06 Nov 1994 08:49:37 GMT",       // no weekday
        "Sun, 06 Nov 1994 08:49 GMT",          // no seconds
        "Sun 06 Nov 1994 08:49:37 GMT",        // comma missing
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(DateFormatter::parseHTTPDate(text).has_value()) << text;
    }
}

// httpDate keeps whole seconds only, so each parsed value must equal the floor of its random
// input. The range reaches past the 32-bit signed limit.
TEST(DateFormatter, HttpDatesRoundTrip) {
    RandomSourceScope seeded(1123);
    for (int i = 0; i < 1000; ++i) {
        double seconds = static_cast<double>(Random::uniform(8'000'000'000ull)) + Random::unit();
        std::string text = DateFormatter::httpDate(Date{seconds});
        auto parsed = DateFormatter::parseHTTPDate(text);
        ASSERT_TRUE(parsed) << text;
        ASSERT_EQ(parsed->secondsSince1970, std::floor(seconds)) << text;
    }
}

TEST(DateFormatter, HttpDatesMatchTheCLibrary) {
    // strftime in the C locale is a second, independent writer of the form.
    RandomSourceScope seeded(850);
    for (int i = 0; i < 200; ++i) {
        // Values stay under 4e9 so they fit a 64-bit time_t, and gmtime_r can break them into
        // fields for strftime.
        auto seconds = static_cast<std::time_t>(Random::uniform(4'000'000'000ull));
        std::tm fields{};
        ::gmtime_r(&seconds, &fields);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &fields);
        EXPECT_EQ(DateFormatter::httpDate(Date{static_cast<double>(seconds)}), buffer);
    }
}

// The Eastern zone shows July at UTC-4 and January at UTC-5, so 13:05 UTC becomes 9:05 or 8:05. In
// December, 05:00 UTC is local midnight, written 12:00:00 AM, and 17:00 UTC is noon, written with
// PM.
TEST(DateFormatter, ScreenStylesInTheLocalZone) {
    FormatterTimeZone tz(kEasternZone);
    const Date july = utc(2021, 7, 4, 13, 5, 9);
    const Date january = utc(2021, 1, 4, 13, 5, 9);
    const struct {
        Style date, time;
        Date when;
        const char* expected;
    } cases[] = {
        {Style::Short, Style::Medium, july, "7/4/21, 9:05:09 AM"},
        {Style::Short, Style::Medium, january, "1/4/21, 8:05:09 AM"},
        {Style::Short, Style::Short, july, "7/4/21, 9:05 AM"},
        {Style::Medium, Style::Medium, july, "Jul 4, 2021, 9:05:09 AM"},
        {Style::Long, Style::Long, july, "July 4, 2021, 9:05:09 AM EDT"},
        {Style::Long, Style::Long, january, "January 4, 2021, 8:05:09 AM EST"},
        {Style::Medium, Style::None, july, "Jul 4, 2021"},
        {Style::None, Style::Medium, july, "9:05:09 AM"},
        {Style::Short, Style::Medium, utc(2021, 12, 25, 5, 0, 0), "12/25/21, 12:00:00 AM"},
        {Style::Short, Style::Medium, utc(2021, 12, 25, 17, 0, 0), "12/25/21, 12:00:00 PM"},
        {Style::Short, Style::Medium, utc(2021, 12, 25, 18, 30, 0), "12/25/21, 1:30:00 PM"},
        {Style::Short, Style::Medium, utc(2005, 3, 1, 12, 0, 0), "3/1/05, 7:00:00 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter::withStyles(c.date, c.time).string(c.when), c.expected);
    }
}

TEST(DateFormatter, ScreenStylesFollowTheTestZone) {
    FormatterTimeZone tz(kEasternZone);
    // TimeZoneScope overrides the process zone for formatters made inside it. The UTC hour is
    // therefore shown unchanged, and the formatter reports UTC as its zone.
    TimeZoneScope scope(TimeZone::utc());
    auto formatter = DateFormatter::withStyles(Style::Short, Style::Medium);
    EXPECT_EQ(formatter.string(utc(2021, 7, 4, 13, 5, 9)), "7/4/21, 1:05:09 PM");
    EXPECT_EQ(formatter.timeZone(), TimeZone::utc());
}

TEST(DateFormatter, WritesEveryPatternField) {
    // The extra quarter second feeds the fraction fields: SSS writes 250 and a single S writes 2.
    const Date date{kExample + 0.25};
    const struct {
        const char* pattern;
        TimeZone zone;
        const char* expected;
    } cases[] = {
        {"EEE, dd MMM y HH:mm:ss 'GMT'", TimeZone::utc(), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"EEE, dd MMM yyyy HH:mm:ss Z", TimeZone::utc(), "Sun, 06 Nov 1994 08:49:37 +0000"},
        {"EEEE d MMMM yy", TimeZone::utc(), "Sunday 6 November 94"},
        {"yyyy-MM-dd", TimeZone::utc(), "1994-11-06"},
        {"yyyy-DDD", TimeZone::utc(), "1994-310"},
        {"yyyy-D", TimeZone::utc(), "1994-310"},
        {"HH:mm:ssZ", TimeZone::fixed(19800), "14:19:37+0530"},
        {"HH:mm:ss.SSSZZZZZ", TimeZone::fixed(-8 * 3600), "00:49:37.250-08:00"},
        {"HH:mm:ss.SZZZZZ", TimeZone::utc(), "08:49:37.2Z"},
        {"ZZZZ", TimeZone::fixed(3600), "GMT+01:00"},
        {"ZZZZ", TimeZone::utc(), "GMT"},
        {"X|XX|XXX|x|xxx", TimeZone::fixed(19800), "+0530|+0530|+05:30|+0530|+05:30"},
        {"X|XX|XXX|x|xxx", TimeZone::fixed(-7200), "-02|-0200|-02:00|-02|-02:00"},
        {"X|XX|XXX|x|xxx", TimeZone::utc(), "Z|Z|Z|+00|+00:00"},
        {"h:mm a, hh 'o''clock', k K", TimeZone::utc(), "8:49 AM, 08 o'clock, 8 8"},
        {"H h k K a", TimeZone::fixed(-8 * 3600 - 49 * 60), "0 12 24 0 AM"},
        {"z", TimeZone::utc(), "GMT"},
        {"z", TimeZone::fixed(-5 * 3600), "GMT-5"},
        {"'quoted text: yMd' ''", TimeZone::utc(), "quoted text: yMd '"},
        {"M/d/y – E", TimeZone::utc(), "11/6/1994 – Sun"},
    };
    // Offsets worked through: 19800 seconds is +5:30, moving 08:49 to 14:19, and -8 h moves it to
    // 00:49. The X forms write Z for a zero offset, while the x forms write digits. An offset of
    // -8 h 49 min brings local time to 00:00:37, where H shows 0, h shows 12, k shows 24 and K
    // shows 0.
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter(c.pattern, c.zone).string(date), c.expected) << c.pattern;
    }
    // Year 7 shows that y writes the year unpadded while every longer count pads to its own
    // length, so yy keeps two digits and yyyyy five.
    EXPECT_EQ(DateFormatter("y yy yyyy yyyyy", TimeZone::utc()).string(utc(7, 1, 1, 0, 0, 0)), "7 07 0007 00007");
}

TEST(DateFormatter, RefusesUnsupportedPatterns) {
    // Each pattern has a field letter the formatter does not support, or, for the quote after the
    // date, a literal that is never closed.
    for (const char* pattern : {"G", "yyyy-MM-dd 'T", "QQQ", "w", "HH:mm v"}) {
        try {
            DateFormatter formatter(pattern, TimeZone::utc());
            ADD_FAILURE() << pattern << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), "DateFormatterException") << pattern;
        }
    }
}

TEST(DateFormatter, ReadsPatternsBack) {
    const struct {
        const char* pattern;
        TimeZone zone;
        const char* text;
        double expected;
    } cases[] = {
        {"EEE, dd MMM yyyy HH:mm:ss Z", TimeZone::fixed(3600), "Sat, 21 Aug 2010 22:31:20 +0000", 1282429880},
        {"EEE, dd MMM yyyy HH:mm:ss Z", TimeZone::utc(), "sat, 21 aug 2010 22:31:20 -0130", 1282429880 + 5400},
        {"yyyyMMddHHmmss", TimeZone::utc(), "19941106084937", kExample},
        {"yyyy-DDD HH:mm:ss", TimeZone::utc(), "1994-310 08:49:37", kExample},
        {"MMM d, y h:mm:ss a", TimeZone::utc(), "Nov 6, 1994 8:49:37 AM", kExample},
        {"MMM d, y h:mm:ss a", TimeZone::utc(), "November 6, 1994 8:49:37 am", kExample},
        {"MMM d, y h:mm:ss a", TimeZone::utc(), "Nov 6, 1994 12:00:00 PM", kExample - 8 * 3600 - 49 * 60 - 37 + 12 * 3600},
        {"MMM d, y h:mm:ss a", TimeZone::utc(), "Nov 6, 1994 12:00:00 AM", kExample - 8 * 3600 - 49 * 60 - 37},
        {"yyyy-MM-dd'T'HH:mm:ss.SSSXXX", TimeZone::utc(), "1994-11-06T00:49:37.250-08:00", kExample + 0.25},
        {"yyyy-MM-dd'T'HH:mm:ssX", TimeZone::utc(), "1994-11-06T08:49:37Z", kExample},
        {"yyyy-MM-dd", TimeZone::fixed(-3600), "1994-11-06", kExample - 8 * 3600 - 49 * 60 - 37 + 3600},
        {"HH:mm", TimeZone::utc(), "08:49", 8 * 3600 + 49 * 60},
        {"yyyy-MM-dd HH:mm z", TimeZone::utc(), "1994-11-06 03:49 EST", kExample - 37},
        {"yyyy-MM-dd HH:mm z", TimeZone::utc(), "1994-11-06 10:49 GMT+2", kExample - 37},
        {"yyyy-MM-dd HH:mm z", TimeZone::utc(), "1994-11-06 08:49 UTC", kExample - 37},
        {"EEE MMM d HH:mm:ss yyyy", TimeZone::utc(), "Sun Nov   6 08:49:37 1994", kExample},
    };
    // An offset in the text wins over the formatter's zone: +0000 ignores the +1 h zone, and -0130
    // adds 5400 seconds. A date-only pattern in the UTC-1 zone reads local midnight, which is
    // 01:00 UTC, hence the extra 3600. HH:mm alone falls on the epoch day. Month and AM/PM names
    // match in any case, and MMM also accepts full names. 12 AM is midnight and 12 PM is noon.
    for (const auto& c : cases) {
        auto date = DateFormatter(c.pattern, c.zone).date(c.text);
        ASSERT_TRUE(date) << c.pattern << " / " << c.text;
        EXPECT_DOUBLE_EQ(date->secondsSince1970, c.expected) << c.pattern << " / " << c.text;
    }
}

TEST(DateFormatter, RefusesTextThatDoesNotFitThePattern) {
    const std::pair<const char*, const char*> cases[] = {
        {"yyyy-MM-dd", "1994-11-06 "},       // trailing text
        {"yyyy-MM-dd", "1994-11"},           // cut short
        {"yyyy-MM-dd", "1994-13-06"},        // month out of range
        {"yyyy-MM-dd", "1994-02-29"},        // no such day
        {"yyyy-MM-dd", "1994/11/06"},        // other separator
        {"yyyy-DDD", "1994-366"},            // 1994 has 365 days
        {"HH:mm", "24:00"},
        {"h:mm a", "13:00 PM"},
        {"h:mm a", "0:00 AM"},
        {"HH:mm Z", "10:00 +2500"},
        {"HH:mm Z", "10:00 XYZ"},
        {"MMM d", "Noc 6"},
        {"yyyy MM", "1994 "},
    };
    for (const auto& [pattern, text] : cases) {
        // Each text fails for one reason: leftover or missing characters, a value outside its
        // field's range, a day the month lacks, or a separator or name that does not match.
        EXPECT_FALSE(DateFormatter(pattern, TimeZone::utc()).date(text).has_value()) << pattern << " / " << text;
    }
}

TEST(DateFormatter, PlacesTwoDigitYearsInTheirWindow) {
    // With now pinned, the default 100-year window starts 80 years before the current year, so 45
    // goes to the earlier century and 44 to the later one.
    ManualTimeScope manual(utc(2025, 6, 1, 0, 0, 0).secondsSince1970);
    DateFormatter formatter("M/d/yy", TimeZone::utc());
    auto year = [&](const char* text) { return Calendar::components(*formatter.date(text), TimeZone::utc()).year; };
    EXPECT_EQ(year("1/1/45"), 1945);  // default window: 1945 ... 2044
    EXPECT_EQ(year("1/1/44"), 2044);
    EXPECT_EQ(year("1/1/99"), 1999);
    // Moving the window start to 1950 makes the window 1950 through 2049, so 45 now goes to the
    // later century.
    formatter.setTwoDigitYearStart(1950);
    EXPECT_EQ(year("1/1/45"), 2045);
    EXPECT_EQ(year("1/1/50"), 1950);
    EXPECT_EQ(year("1/1/2045"), 2045);  // more digits are taken as they stand
}

TEST(DateFormatter, WritesAndReadsRfc3339) {
    const Date date{kExample + 0.25};
    // Without a digit count the fraction is left off. With 3 digits the quarter second is written
    // as 250, and 0.123 still writes 123 even though its double is inexact.
    EXPECT_EQ(DateFormatter::rfc3339(date), "1994-11-06T08:49:37Z");
    EXPECT_EQ(DateFormatter::rfc3339(date, TimeZone::utc(), 3), "1994-11-06T08:49:37.250Z");
    EXPECT_EQ(DateFormatter::rfc3339(date, TimeZone::fixed(-8 * 3600)), "1994-11-06T00:49:37-08:00");
    EXPECT_EQ(DateFormatter::rfc3339(date, TimeZone::fixed(19800), 1), "1994-11-06T14:19:37.2+05:30");
    EXPECT_EQ(DateFormatter::rfc3339(Date{kExample + 0.123}, TimeZone::utc(), 3), "1994-11-06T08:49:37.123Z");

    const std::pair<const char*, double> valid[] = {
        {"1994-11-06T08:49:37Z", kExample},
        {"1994-11-06t08:49:37z", kExample},
        {"1994-11-06 08:49:37Z", kExample},
        {"1994-11-06T08:49:37.25Z", kExample + 0.25},
        {"1994-11-06T00:49:37.250-08:00", kExample + 0.25},
        {"1994-11-06T14:19:37+05:30", kExample},
        {"1994-11-06T08:49:37+00:00", kExample},
    };
    // The reader accepts a lower-case t and z, a space in place of T, and a fraction of any
    // length. The invalid texts each lack an offset, the seconds or a four-digit year, or else
    // have a field out of range, an empty fraction, an offset without a colon, a wrong separator
    // or trailing text.
    for (const auto& [text, expected] : valid) {
        auto parsed = DateFormatter::parseRFC3339(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_DOUBLE_EQ(parsed->secondsSince1970, expected) << text;
    }
    const char* invalid[] = {
        "1994-11-06T08:49:37",      "1994-11-06",           "1994-11-06T08:49Z",    "94-11-06T08:49:37Z",
        "1994-13-06T08:49:37Z",     "1994-11-31T08:49:37Z", "1994-11-06T24:00:00Z", "1994-11-06T08:49:37.Z",
        "1994-11-06T08:49:37+0800", "1994-11-06X08:49:37Z", "1994-11-06T08:49:37Z ",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(DateFormatter::parseRFC3339(text).has_value()) << text;
    }
}

TEST(DateFormatter, Rfc3339RoundTripsWithMilliseconds) {
    RandomSourceScope seeded(3339);
    for (int i = 0; i < 500; ++i) {
        double millis = static_cast<double>(Random::uniform(8'000'000'000'000ull));
        Date date{millis / 1000};
        // Random::uniform(48) gives 0 to 47, so offsets run in half-hour steps from -12:00 to
        // +11:30.
        auto zone = TimeZone::fixed(static_cast<int>(Random::uniform(48)) * 1800 - 12 * 3600);
        std::string text = DateFormatter::rfc3339(date, zone, 3);
        auto parsed = DateFormatter::parseRFC3339(text);
        ASSERT_TRUE(parsed) << text;
        // Milliseconds survive the text, so the only difference left is double rounding, far below
        // 1e-6 seconds.
        ASSERT_NEAR(parsed->secondsSince1970, date.secondsSince1970, 1e-6) << text;
    }
}
