/*
 * Checks BoxISO8601DateFormatter's reading and writing of ISO 8601 dates against a fixed present:
 * the fixture pins the clock to kNow and the current zone to UTC-05:00, so forms that leave out a
 * year, month, week or day take them from Sunday 15 March 2026, and texts that name no zone are
 * read at -05:00. One table drives dateFromString in strict and lenient modes and checks three
 * results for each row: the date, the zone passed back through the out-parameter, and the range of
 * characters consumed. The remaining tests cover date components, the global zone cache, the time
 * separator in both directions, the three output forms, and misuse that raises or aborts.
 */
#include "BoxSDK/External/ISO8601DateFormatter/BoxISO8601DateFormatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Log.h"

using platform::Calendar;
using platform::Date;
using platform::TimeZone;

namespace {

// The present in the tests: Sunday 15 March 2026, 12:00 in the current zone
// (UTC-05:00); ISO week 11 of 2026, day 74 of the year.
constexpr int kCurrentOffset = -5 * 3600;
// 17:00 UTC is 12:00 at UTC-05:00, matching the present described above.
const double kNow = Calendar::date(2026, 3, 15, 17, 0, 0, TimeZone::utc()).secondsSince1970;

class BoxISO8601DateFormatterTest : public ::testing::Test {
protected:
    // Each test runs under these three scopes: a clock frozen at kNow, a current zone of -05:00,
    // and a log capture.
    platform::ManualTimeScope clock{kNow};
    platform::TimeZoneScope zone{TimeZone::fixed(kCurrentOffset)};
    platform::LogCapture log;  // the parser's notes on short forms
};

// "2013-02-19T15:31:02" read in a zone.
Date wallDate(const char* wall, int offset) {
    // sscanf must fill all six fields, so every wall string in the table includes seconds; the
    // date is built at the given fixed offset.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(wall, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << wall;
    return Calendar::date(y, mo, d, h, mi, s, TimeZone::fixed(offset));
}

// The location a failed parse reports, always paired with a length of 0.
constexpr std::size_t kNotFound = BoxISO8601ParseRange::kNotFound;

struct ParseCase {
    const char* text;
    // Selects setParsesStrictly for the row; many texts appear twice, once strict and once
    // lenient.
    bool strict;
    const char* wall;  // the expected date's wall-clock time; nullptr: the parse fails
    std::optional<int> zone;  // the zone the text names (its wall time is read there, else in the current zone)
    // location and length are the expected range of characters the parse consumed, e.g. 2 and 10
    // for "  2013-02-19" read leniently past its two blanks.
    std::size_t location;
    std::size_t length;
};

}  // namespace

TEST_F(BoxISO8601DateFormatterTest, ParsesTheFormsOfTheTable) {
    // Worked rows: "2013-050" is day 50 = 31 + 19, so 19 February; "2013219" is day 219 = 212 + 7,
    // so 7 August; "T12:30.5" is 30.5 minutes, so 12:30:30; "T12:30,25:40" reads 30.25 minutes
    // (12:30:15) and stops after 9 characters; "-3W082" takes the present decade, giving 2023;
    // "19" as a century keeps the present's 26, giving 1926; lenient "-2013" rolls month 13 of
    // 2020 into January 2021; 10:59:60 rolls into 11:00:00.
    const ParseCase cases[] = {
        // The API's form; zones.
        {"2013-02-19T15:31:02Z", true, "2013-02-19T15:31:02", 0, 0, 20},
        {"2013-02-19T15:31:02+01:00", true, "2013-02-19T15:31:02", 3600, 0, 25},
        {"2013-02-19T15:31:02-0330", true, "2013-02-19T15:31:02", -12600, 0, 24},
        {"2013-02-19T15:31:02-05", true, "2013-02-19T15:31:02", -18000, 0, 22},
        {"2013-02-19T15:31:02.999Z", true, "2013-02-19T15:31:02", 0, 0, 24},  // fraction of a second dropped
        {"2013-02-19T15:31:02", true, "2013-02-19T15:31:02", std::nullopt, 0, 19},
        {"2013-02-19T15:31:02-", true, "2013-02-19T15:31:02", std::nullopt, 0, 20},  // a sign alone: no zone
        {"2013-02-19T15:31:02 +01:00", false, "2013-02-19T15:31:02", 3600, 0, 26},
        {"2013-02-19T15:31:02 +01:00", true, "2013-02-19T15:31:02", std::nullopt, 0, 19},
        {"2013-02-19T10:00+25:00", false, "2013-02-19T10:00:00", 90000, 0, 22},
        {"2013-02-19T10:00+25:00", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19T10:00+01:60", true, nullptr, std::nullopt, kNotFound, 0},
        // Leading blanks.
        {"  2013-02-19", true, nullptr, std::nullopt, kNotFound, 0},
        {"  2013-02-19", false, "2013-02-19T00:00:00", std::nullopt, 2, 10},
        {"\t2013-02-19", false, "2013-02-19T00:00:00", std::nullopt, 1, 10},
        // Calendar, ordinal and week dates, extended and basic.
        {"2013-02-19", true, "2013-02-19T00:00:00", std::nullopt, 0, 10},
        {"20130219", true, "2013-02-19T00:00:00", std::nullopt, 0, 8},
        {"2013-0219", true, "2013-02-19T00:00:00", std::nullopt, 0, 9},
        {"130219", true, "2013-02-19T00:00:00", std::nullopt, 0, 6},  // the present century
        {"2013-02", true, "2013-02-01T00:00:00", std::nullopt, 0, 7},
        {"2013", true, "2013-01-01T00:00:00", std::nullopt, 0, 4},
        {"2013-050", true, "2013-02-19T00:00:00", std::nullopt, 0, 8},
        {"2013219", true, "2013-08-07T00:00:00", std::nullopt, 0, 7},
        {"2013-366", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-366", false, "2014-01-01T00:00:00", std::nullopt, 0, 8},
        {"2012-366", true, "2012-12-31T00:00:00", std::nullopt, 0, 8},
        {"2009-W01-1", true, "2008-12-29T00:00:00", std::nullopt, 0, 10},
        {"2013-W08-2", true, "2013-02-19T00:00:00", std::nullopt, 0, 10},
        {"2013W082", true, "2013-02-19T00:00:00", std::nullopt, 0, 8},
        {"2013-W08", true, "2013-02-18T00:00:00", std::nullopt, 0, 8},
        {"2015-W53-7", true, "2016-01-03T00:00:00", std::nullopt, 0, 10},
        {"2013W", false, "2013-01-01T00:00:00", std::nullopt, 0, 5},
        {"2013W", true, nullptr, std::nullopt, kNotFound, 0},
        {"201302190", false, nullptr, std::nullopt, kNotFound, 0},  // nine digits
        {"", false, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19abc", true, "2013-02-19T00:00:00", std::nullopt, 0, 10},  // text after the date
        {"2013-02-19Tabc", true, "2013-02-19T00:00:00", std::nullopt, 0, 11},
        // A time alone is today's.
        {"T15:31", true, "2026-03-15T15:31:00", std::nullopt, 0, 6},
        {"T15", true, "2026-03-15T15:00:00", std::nullopt, 0, 3},
        {"T1531", true, "2026-03-15T15:31:00", std::nullopt, 0, 5},  // basic form
        {"T153102Z", true, "2026-03-15T15:31:02", 0, 0, 8},
        {"T12:30.5", true, "2026-03-15T12:30:30", std::nullopt, 0, 8},  // a fraction of a minute
        {"T12:30,25:40", true, "2026-03-15T12:30:15", std::nullopt, 0, 9},  // no seconds after one
        {"Tx", true, nullptr, std::nullopt, kNotFound, 0},
        // Short forms: the missing parts come from the present.
        {"--02-19", true, "2026-02-19T00:00:00", std::nullopt, 0, 7},
        {"--0219", true, "2026-02-19T00:00:00", std::nullopt, 0, 6},
        {"--02", true, "2026-02-01T00:00:00", std::nullopt, 0, 4},
        {"---19", true, "2026-03-19T00:00:00", std::nullopt, 0, 5},
        {"-050", true, "2026-02-19T00:00:00", std::nullopt, 0, 4},
        {"-13", true, "2013-01-01T00:00:00", std::nullopt, 0, 3},
        {"-13-02", true, "2013-02-01T00:00:00", std::nullopt, 0, 6},
        {"-1302", true, "2013-02-01T00:00:00", std::nullopt, 0, 5},
        {"-3W082", true, "2023-02-21T00:00:00", std::nullopt, 0, 6},  // the present decade
        {"-3W082", false, "2023-01-01T00:00:00", std::nullopt, 0, 2},  // lenient: read as "-3", a year
        {"-W11-3", true, "2026-03-11T00:00:00", std::nullopt, 0, 6},
        {"-W-3", true, "2026-03-11T00:00:00", std::nullopt, 0, 4},    // a day of the present week
        {"--W-3", false, "2026-03-11T00:00:00", std::nullopt, 0, 5},
        {"--W-3", true, nullptr, std::nullopt, kNotFound, 0},
        {"13-02-19", true, "2013-02-19T00:00:00", std::nullopt, 0, 8},
        {"13-02", true, "2013-02-01T00:00:00", std::nullopt, 0, 5},
        {"13-050", true, "2013-02-19T00:00:00", std::nullopt, 0, 6},
        {"13-0219", true, "2013-02-19T00:00:00", std::nullopt, 0, 7},
        {"13-2", true, nullptr, std::nullopt, kNotFound, 0},
        {"13-2", false, "2013-02-01T00:00:00", std::nullopt, 0, 4},
        {"13W082", true, "2013-02-19T00:00:00", std::nullopt, 0, 6},
        {"13-W08-2", true, "2013-02-19T00:00:00", std::nullopt, 0, 8},
        {"19", true, "1926-01-01T00:00:00", std::nullopt, 0, 2},  // a century
        {"----19", true, nullptr, std::nullopt, kNotFound, 0},
        {"-2013", true, nullptr, std::nullopt, kNotFound, 0},  // -YYMM: month 13
        {"-2013", false, "2021-01-01T00:00:00", std::nullopt, 0, 5},
        // Fields out of range fail strictly and roll over leniently.
        {"2013-02-30", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-30", false, "2013-03-02T00:00:00", std::nullopt, 0, 10},
        {"2013-02-00", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-00", false, "2013-01-31T00:00:00", std::nullopt, 0, 10},
        {"2013-13-01", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-13-01", false, "2014-01-01T00:00:00", std::nullopt, 0, 10},
        {"2013-00-10", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-000", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-W00-1", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-W53-1", true, nullptr, std::nullopt, kNotFound, 0},  // 2013 has 52 weeks
        {"2013-W53-1", false, "2013-12-30T00:00:00", std::nullopt, 0, 10},
        {"2013-W08-0", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-W08-8", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19T24:00", true, "2013-02-20T00:00:00", std::nullopt, 0, 16},
        {"2013-02-19T24:30", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19T25:00", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19T25:00", false, "2013-02-20T01:00:00", std::nullopt, 0, 16},
        {"2013-02-19T10:60", true, nullptr, std::nullopt, kNotFound, 0},
        {"2013-02-19T10:59:60Z", true, "2013-02-19T11:00:00", 0, 0, 20},  // a leap second
        {"2013-02-19T10:59:61Z", true, nullptr, std::nullopt, kNotFound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" " << (c.strict ? "strict" : "lenient"));
        BoxISO8601DateFormatter formatter;
        formatter.setParsesStrictly(c.strict);
        // The zone starts as UTC and the range as {99, 99}, so each row proves the parser
        // overwrote both: a text naming no zone must reset the zone to empty.
        std::optional<TimeZone> zone = TimeZone::utc();
        BoxISO8601ParseRange range{99, 99};
        std::optional<Date> date = formatter.dateFromString(c.text, &zone, &range);
        if (!c.wall) {
            // The message reads the date only when one came out anyway, which is exactly when the
            // expectation fails.
            EXPECT_FALSE(date) << date->secondsSince1970;
        } else {
            EXPECT_TRUE(date);
            if (date) {
                // The expected instant is the wall time read in the zone the text names, or in the
                // current -05:00 when it names none.
                EXPECT_EQ(date->secondsSince1970, wallDate(c.wall, c.zone.value_or(kCurrentOffset)).secondsSince1970);
            }
        }
        EXPECT_EQ(zone.has_value(), c.zone.has_value());
        if (zone && c.zone) {
            EXPECT_EQ(zone->fixedOffset(), c.zone);
        }
        EXPECT_EQ(range, (BoxISO8601ParseRange{c.location, c.length}));
    }
}

TEST_F(BoxISO8601DateFormatterTest, ComponentsOfOrdinalAndWeekDatesCountDaysFromTheFirstOfJanuary) {
    BoxISO8601DateFormatter formatter;
    // Ordinal and week dates leave the month empty and count the day from 1 January: day 50 stays
    // 50.
    EXPECT_EQ(formatter.dateComponentsFromString("2013-02-19T15:31:02Z"),
              (BoxISO8601DateComponents{2013, 2, 19, 15, 31, 2}));
    EXPECT_EQ(formatter.dateComponentsFromString("2013-050T15:31"),
              (BoxISO8601DateComponents{2013, std::nullopt, 50, 15, 31, 0}));
    // Monday of week 1 of 2009 is three days before 1 January.
    EXPECT_EQ(formatter.dateComponentsFromString("2009-W01-1"),
              (BoxISO8601DateComponents{2009, std::nullopt, -2, 0, 0, 0}));
    EXPECT_FALSE(formatter.dateComponentsFromString("x"));
}

TEST_F(BoxISO8601DateFormatterTest, ReadsTheUTCDesignatorAsUTCAndCachesOffsetZones) {
    // The cache is global, so it is purged first to start the count from zero whatever earlier
    // tests parsed.
    BoxISO8601DateFormatter::purgeGlobalCaches();
    EXPECT_EQ(BoxISO8601DateFormatter::cachedTimeZoneCount(), 0u);
    BoxISO8601DateFormatter formatter;
    std::optional<TimeZone> zone;
    formatter.dateFromString("2013-02-19T15:31:02Z", &zone);
    ASSERT_TRUE(zone);
    EXPECT_TRUE(zone->isUTC());
    formatter.dateFromString("2013-02-19T15:31:02+01:00", &zone);
    EXPECT_EQ(zone, TimeZone::fixed(3600));
    formatter.dateFromString("2014-01-01T00:00+01:00", &zone);
    // The two "+01:00" parses share one entry and "Z" added none, so the count is 1; "-01:00" adds
    // the second.
    EXPECT_EQ(BoxISO8601DateFormatter::cachedTimeZoneCount(), 1u);
    formatter.dateFromString("2014-01-01T00:00-01:00", &zone);
    EXPECT_EQ(BoxISO8601DateFormatter::cachedTimeZoneCount(), 2u);
    BoxISO8601DateFormatter::purgeGlobalCaches();
    EXPECT_EQ(BoxISO8601DateFormatter::cachedTimeZoneCount(), 0u);
    // After a purge the right zone still comes back; only the count went to zero.
    formatter.dateFromString("2014-01-01T00:00-01:00", &zone);
    EXPECT_EQ(zone, TimeZone::fixed(-3600));
}

TEST_F(BoxISO8601DateFormatterTest, LenientParsingUsesTheTimeSeparator) {
    BoxISO8601DateFormatter formatter;
    // Lenient parsing accepts the configured separator in place of ":".
    formatter.setTimeSeparator(u'.');
    EXPECT_EQ(formatter.dateFromString("2013-02-19T15.31.02Z"), wallDate("2013-02-19T15:31:02", 0));
    // Strict parsing reads ":" whatever the separator.
    formatter.setParsesStrictly(true);
    EXPECT_EQ(formatter.dateFromString("2013-02-19T15:31:02Z"), wallDate("2013-02-19T15:31:02", 0));
    // Strict parsing stops after "T15"; with no zone read, the date is 15:00 at the current
    // -05:00.
    EXPECT_EQ(formatter.dateFromString("2013-02-19T15.31.02Z"),
              wallDate("2013-02-19T15:00:00", kCurrentOffset));  // the rest is text after the date

    formatter.setParsesStrictly(false);
    // U+00B7 is more than one byte in UTF-8, so the parser must match it as a whole character
    // within the text.
    formatter.setTimeSeparator(u'\u00b7');  // a separator outside ASCII
    EXPECT_EQ(formatter.dateFromString("2013-02-19T15\u00b731\u00b702Z"), wallDate("2013-02-19T15:31:02", 0));
}

TEST_F(BoxISO8601DateFormatterTest, FormatterEntryAnswersWhetherADateCameOut) {
    BoxISO8601DateFormatter formatter;
    // Pre-set value and error show what each outcome does: success replaces the value, failure
    // empties it and leaves the error text as it was.
    std::optional<Date> value = Date{1};
    std::string error = "untouched";
    EXPECT_TRUE(formatter.getObjectValue(&value, "2013-02-19T15:31:02Z", &error));
    EXPECT_EQ(value, wallDate("2013-02-19T15:31:02", 0));
    EXPECT_FALSE(formatter.getObjectValue(&value, "nonsense", &error));
    EXPECT_FALSE(value);
    EXPECT_EQ(error, "untouched");
}

TEST_F(BoxISO8601DateFormatterTest, WritesTheThreeFormsWithAndWithoutTheTimeOfDay) {
    // 15:01:02 UTC; every row writes this one instant in the row's zone.
    const Date date = wallDate("2013-02-19T15:01:02", 0);
    BoxISO8601DateFormatter formatter;
    struct Case {
        unsigned long format;
        bool includeTime;
        int offset;
        const char* text;
    };
    // Examples: at +59 s the local time is 15:02:01 but the offset is under a minute, so it is
    // written as Z; at −3:30 it is 11:31:02; at −16 h it is 23:01:02 on 18 February, so the
    // date-only form reads 2013-02-18; week form writes the weekday with two digits.
    const Case cases[] = {
        {BoxISO8601DateFormatCalendar, false, 0, "2013-02-19"},
        {BoxISO8601DateFormatCalendar, true, 0, "2013-02-19T15:01:02Z"},
        {BoxISO8601DateFormatCalendar, true, 59, "2013-02-19T15:02:01Z"},  // under a minute: Z
        {BoxISO8601DateFormatCalendar, true, -(3 * 3600 + 30 * 60), "2013-02-19T11:31:02-0330"},
        {BoxISO8601DateFormatCalendar, true, -1800, "2013-02-19T14:31:02-0030"},
        {BoxISO8601DateFormatCalendar, true, 5 * 3600 + 45 * 60, "2013-02-19T20:46:02+0545"},
        {BoxISO8601DateFormatCalendar, false, -16 * 3600, "2013-02-18"},
        {BoxISO8601DateFormatOrdinal, false, 0, "2013-050"},
        {BoxISO8601DateFormatOrdinal, true, 3600, "2013-050T16:01:02+0100"},
        {BoxISO8601DateFormatWeek, false, 0, "2013-W08-02"},
        {BoxISO8601DateFormatWeek, true, 0, "2013-W08-02T15:01:02Z"},
    };
    for (const auto& c : cases) {
        formatter.setFormat(c.format);
        formatter.setIncludeTime(c.includeTime);
        EXPECT_EQ(formatter.stringFromDate(date, TimeZone::fixed(c.offset)), c.text);
    }
    formatter.setFormat(BoxISO8601DateFormatWeek);
    formatter.setIncludeTime(false);
    // 29 December 2008 falls in week 1 of 2009 and 3 January 2010 in week 53 of 2009, so the
    // week-year differs from the calendar year.
    EXPECT_EQ(formatter.stringFromDate(wallDate("2008-12-29T12:00:00", 0), TimeZone::utc()), "2009-W01-01");
    EXPECT_EQ(formatter.weekDateStringForDate(wallDate("2010-01-03T12:00:00", 0), TimeZone::utc()), "2009-W53-07");
}

TEST_F(BoxISO8601DateFormatterTest, WritesInTheDefaultZoneElseTheCurrentOne) {
    const Date date = wallDate("2013-02-19T02:00:00", 0);
    BoxISO8601DateFormatter formatter;
    formatter.setIncludeTime(true);
    // With no default zone the current -05:00 applies: 02:00 UTC is 21:00 the previous day.
    EXPECT_EQ(formatter.stringFromDate(date), "2013-02-18T21:00:00-0500");
    formatter.setDefaultTimeZone(TimeZone::utc());
    EXPECT_EQ(formatter.stringFromDate(date), "2013-02-19T02:00:00Z");
    // The object-value entry writes a Date value the same way stringFromDate does.
    EXPECT_EQ(formatter.stringForObjectValue(platform::Value(date)), "2013-02-19T02:00:00Z");
}

TEST_F(BoxISO8601DateFormatterTest, WritesTheTimeSeparator) {
    const Date date = wallDate("2013-02-19T15:31:02", 0);
    BoxISO8601DateFormatter formatter;
    formatter.setIncludeTime(true);
    // Any character can separate the time fields, an apostrophe included.
    for (auto [separator, text] : {std::pair{u'.', "2013-02-19T15.31.02Z"}, std::pair{u'h', "2013-02-19T15h31h02Z"},
                                   std::pair{u'\'', "2013-02-19T15'31'02Z"}}) {
        formatter.setTimeSeparator(separator);
        EXPECT_EQ(formatter.stringFromDate(date, TimeZone::utc()), text);
    }
    // Replacing with ":" leaves the text as it is; a non-ASCII separator replaces each colon with
    // its UTF-8 bytes.
    EXPECT_EQ(BoxISO8601DateFormatter::replaceColonsInString("15:31:02", u':'), "15:31:02");
    EXPECT_EQ(BoxISO8601DateFormatter::replaceColonsInString("15:31:02", u'\u00b7'), "15\u00b731\u00b702");
}

TEST_F(BoxISO8601DateFormatterTest, AFormatOutsideTheThreeRaises) {
    BoxISO8601DateFormatter formatter;
    // 3 is none of the three format values, so writing throws a platform::Exception whose reason
    // names the bad value and the valid ones.
    formatter.setFormat(3);
    try {
        formatter.stringFromDate(Date{0}, TimeZone::utc());
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(e.reason(), "self.format was 3, not calendar (0), week (2), or ordinal (1)");
    }
}

// Not under the fixture: its log capture would keep the assertion's line
// from standard error.
TEST(BoxISO8601DateFormatterMisuse, StopsTheProgram) {
    // The threadsafe death-test style re-executes the test binary to run each death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BoxISO8601DateFormatter formatter;
    // A NUL separator makes lenient parsing fail an assertion that ends the process.
    formatter.setTimeSeparator(0);
    EXPECT_DEATH(formatter.dateFromString("2013-02-19T15:31"), "Time separator must not be NUL.");
    formatter.setParsesStrictly(true);  // strict parsing reads ":" and never the separator
    EXPECT_TRUE(formatter.dateFromString("2013-02-19T15:31"));
    // A Value holding a string rather than a date fails a parameter assertion and ends the
    // process.
    EXPECT_DEATH(formatter.stringForObjectValue(platform::Value("2013-02-19")), "Invalid parameter not satisfying");
}
