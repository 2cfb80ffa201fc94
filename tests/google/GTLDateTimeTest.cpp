// RFC 3339 date-times: text to fields to text, absolute dates, time of day
// switched on and off, zones, equality. (Dates of generated texts are
// compared with python's datetime by datetime/check_against_python.py.)

#include <gtest/gtest.h>

#include <regex>

#include "google/GTLDateTime.h"
#include "platform/Calendar.h"

using platform::Date;
using platform::TimeZone;

namespace {

// Short alias used in the tables for fields the parse leaves unset.
constexpr std::int64_t U = GTLDateTime::kUndefined;

// One row per input text: the expected fields, milliseconds, offset in seconds east of UTC (e.g.
// -08:00 is -28800), whether the zone was "Z", and the expected RFC3339String output.
struct ParseCase {
    const char* text;
    std::int64_t year, month, day, hour, minute, second;
    std::int64_t milliseconds;
    std::int64_t offset;
    bool universal;
    const char* written;
};

// Worked offsets: +05:30 is 5*3600 + 30*60 = 19800, and a bare +05 is 18000. For ".0999" the first
// three fraction digits "099" give 99 ms, not a rounded 100. A ".000" fraction is written with no
// fraction at all.
const ParseCase kParseCases[] = {
    {"2012-01-31T10:20:30.25Z", 2012, 1, 31, 10, 20, 30, 250, 0, true, "2012-01-31T10:20:30.250Z"},
    {"2012-01-31T10:20:30-08:00", 2012, 1, 31, 10, 20, 30, 0, -28800, false, "2012-01-31T10:20:30-08:00"},
    {"2012-01-31T10:20:30+05:30", 2012, 1, 31, 10, 20, 30, 0, 19800, false, "2012-01-31T10:20:30+05:30"},
    // -00:00 says the offset is unknown; +00:00 is a zero offset, not UTC.
    {"2012-01-31T10:20:30-00:00", 2012, 1, 31, 10, 20, 30, 0, U, false, "2012-01-31T10:20:30-00:00"},
    {"2012-01-31T10:20:30+00:00", 2012, 1, 31, 10, 20, 30, 0, 0, false, "2012-01-31T10:20:30+00:00"},
    {"2012-01-31", 2012, 1, 31, U, U, U, 0, U, false, "2012-01-31"},
    {"2012-01-31 10:20:30Z", 2012, 1, 31, 10, 20, 30, 0, 0, true, "2012-01-31T10:20:30Z"},
    {"2012-01-31t10:20:30z", 2012, 1, 31, 10, 20, 30, 0, 0, true, "2012-01-31T10:20:30Z"},
    // No seconds: the scan ends there, so no zone either (an unset second
    // is written as 00).
    {"2012-01-31T10:20Z", 2012, 1, 31, 10, 20, U, 0, U, false, "2012-01-31T10:20:00-00:00"},
    // The milliseconds are the fraction's first three digits (in double
    // precision .002 would come out as 1).
    {"2012-01-31T10:20:30.002Z", 2012, 1, 31, 10, 20, 30, 2, 0, true, "2012-01-31T10:20:30.002Z"},
    {"2012-01-31T10:20:59.123Z", 2012, 1, 31, 10, 20, 59, 123, 0, true, "2012-01-31T10:20:59.123Z"},
    {"2012-01-31T10:20:30.0999Z", 2012, 1, 31, 10, 20, 30, 99, 0, true, "2012-01-31T10:20:30.099Z"},
    {"2012-01-31T10:20:30.000Z", 2012, 1, 31, 10, 20, 30, 0, 0, true, "2012-01-31T10:20:30Z"},
    {"2012-01-31T10:20:30.5+05", 2012, 1, 31, 10, 20, 30, 500, 18000, false, "2012-01-31T10:20:30.500+05:00"},
    {"2012-1-5T1:2:3Z", 2012, 1, 5, 1, 2, 3, 0, 0, true, "2012-01-05T01:02:03Z"},
    {"", U, U, U, U, U, U, 0, U, false, "0000-00-00"},
    {"2012", 2012, U, U, U, U, U, 0, U, false, "2012-00-00"},
    // Out of range, but read as written: date() tells.
    {"2012-13-45T25:61:61Z", 2012, 13, 45, 25, 61, 61, 0, 0, true, "2012-13-45T25:61:61Z"},
    // A number too large for its field ends the scan.
    {"99999999999999999999-01-01", U, U, U, U, U, U, 0, U, false, "0000-00-00"},
    {"2012-01-31T10:20:1e300Z", 2012, 1, 31, 10, 20, U, 0, U, false, "2012-01-31T10:20:00-00:00"},
    {"2012-01-31T10:20:30+9223372036854775807:00", 2012, 1, 31, 10, 20, 30, 0, U, false,
     "2012-01-31T10:20:30-00:00"},
};

}  // namespace

// Each row runs through the parser and every accessor; both string forms must match the expected
// text.
TEST(GTLDateTime, ParsesAndWritesRFC3339) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        auto dateTime = GTLDateTime::dateTimeWithRFC3339String(c.text);
        const auto& f = dateTime->dateComponents();
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
        EXPECT_EQ(dateTime->milliseconds(), c.milliseconds);
        EXPECT_EQ(dateTime->offsetSeconds(), c.offset);
        EXPECT_EQ(dateTime->isUniversalTime(), c.universal);
        // Time of day counts as present when hour and minute are set, even with no second. For
        // example, "2012-01-31T10:20Z" has time, while "2012" has none.
        EXPECT_EQ(dateTime->hasTime(), c.hour != U && c.minute != U);
        EXPECT_EQ(dateTime->RFC3339String(), c.written);
        EXPECT_EQ(dateTime->stringValue(), c.written);
        // Any text read is safe to ask for its date.
        (void)dateTime->date();
    }
}

// Conversion to an absolute moment, which is empty for anything that is not a real calendar
// instant.
TEST(GTLDateTime, AbsoluteDates) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Worked: 10:20:30Z is 1328005230. At -08:00 the same wall time is 8*3600 = 28800 later,
    // 1328034030. At +05:30 it is 19800 earlier, 1327985430. A bare date maps to noon UTC:
    // midnight 1327968000 + 43200 = 1328011200. 2012 is a leap year, so Feb 29 is valid; in 2013
    // it is not. 23:59:60 lands on the next day's 00:00:00.
    const Case cases[] = {
        {"2012-01-31T10:20:30.25Z", 1328005230.25},
        {"2012-01-31T10:20:30-08:00", 1328034030},
        {"2012-01-31T10:20:30+05:30", 1327985430},
        {"2012-01-31", 1328011200},  // noon UTC of the day
        {"2012-02-29", 1330516800},
        {"1969-12-31T23:59:59Z", -1},
        {"2012-13-01T00:00:00Z", std::nullopt},
        {"2013-02-29", std::nullopt},
        {"2012-01-31T24:00:00Z", std::nullopt},
        {"2012-01-31T10:60:00Z", std::nullopt},
        {"2012-06-30T23:59:60Z", 1341100800},  // a leap second reads as the next minute
        {"", std::nullopt},
        {"2012-01", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = GTLDateTime::dateTimeWithRFC3339String(c.text)->date();
        // Fatal on a mismatch, so *c.seconds below is dereferenced only when the row expects a
        // value.
        ASSERT_EQ(date.has_value(), c.seconds.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(date->secondsSince1970, *c.seconds);
        }
    }
    // Without an offset the device's zone applies.
    platform::TimeZoneScope zone(TimeZone::fixed(3600));
    // -00:00 leaves the offset unknown, so the scoped device zone of +3600 applies. Local 10:20:30
    // is 09:20:30 UTC: 1328005230 - 3600 = 1328001630.
    EXPECT_DOUBLE_EQ(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30-00:00")->date()->secondsSince1970,
                     1328001630);
}

TEST(GTLDateTime, AllDayValuesRoundTrip) {
    // The moments include a fraction, the epoch itself and a time before 1970. The zones span -12h
    // to +14h, so for some pairs the local day differs from the UTC day. For example, moment 0 at
    // -5h falls on the previous day.
    const double moments[] = {1328005230.25, 0, -86400.5, 951782400, 1700000000};
    const int zones[] = {0, 3600, -5 * 3600, 14 * 3600, -12 * 3600};
    for (int offset : zones) {
        platform::TimeZoneScope zone(TimeZone::fixed(offset));
        for (double moment : moments) {
            SCOPED_TRACE(moment);
            auto allDay = GTLDateTime::dateTimeForAllDayWithDate(Date{moment});
            ASSERT_TRUE(allDay);
            EXPECT_FALSE(allDay->hasTime());
            auto parsed = GTLDateTime::dateTimeWithRFC3339String(allDay->RFC3339String());
            // Writing the all-day value as text and parsing it back must give an equal value.
            EXPECT_TRUE(allDay->isEqual(parsed.get())) << allDay->RFC3339String();
            // The day is the one the device's zone shows.
            auto local = platform::Calendar::components(Date{moment}, TimeZone::fixed(offset));
            // The day chosen must match the calendar's view of the moment in the same fixed zone.
            EXPECT_EQ(allDay->dateComponents().day, local.day);
        }
    }
}

TEST(GTLDateTime, SwitchingTheTimeOfDay) {
    auto dateOnly = GTLDateTime::dateTimeWithRFC3339String("2012-01-31");
    dateOnly->setHasTime(true);
    // Turning time on for a bare date gives midnight with the offset still unknown, written as
    // -00:00.
    EXPECT_EQ(dateOnly->RFC3339String(), "2012-01-31T00:00:00-00:00");
    EXPECT_EQ(dateOnly->offsetSeconds(), GTLDateTime::kUndefined);

    auto full = GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30.5+02:00");
    full->setTimeZone(TimeZone::fixed(7200));
    full->setHasTime(false);
    // Turning time off drops the time, milliseconds, zone and UTC flag; only the date remains.
    EXPECT_EQ(full->RFC3339String(), "2012-01-31");
    EXPECT_EQ(full->milliseconds(), 0);
    EXPECT_FALSE(full->timeZone());
    EXPECT_FALSE(full->isUniversalTime());

    // Setting the present state changes nothing.
    auto same = GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30Z");
    // The value already has time, so this call must leave the text, including the "Z", untouched.
    same->setHasTime(true);
    EXPECT_EQ(same->RFC3339String(), "2012-01-31T10:20:30Z");
}

TEST(GTLDateTime, ZonesAndDatesGoBothWays) {
    Date moment{1328005230.25};  // 2012-01-31T10:20:30.25Z
    auto utc = GTLDateTime::dateTimeWithDate(moment, TimeZone::utc());
    EXPECT_TRUE(utc->isUniversalTime());
    // 1328005230.25 in UTC is 10:20:30 with 250 ms.
    EXPECT_EQ(utc->RFC3339String(), "2012-01-31T10:20:30.250Z");
    EXPECT_DOUBLE_EQ(utc->date()->secondsSince1970, moment.secondsSince1970);

    auto west = GTLDateTime::dateTimeWithDate(moment, TimeZone::fixed(-8 * 3600));
    // Eight hours west: 10:20:30 - 8h = 02:20:30, and the zone comes back as the same fixed
    // offset.
    EXPECT_EQ(west->RFC3339String(), "2012-01-31T02:20:30.250-08:00");
    EXPECT_EQ(west->timeZone(), TimeZone::fixed(-8 * 3600));

    {
        platform::TimeZoneScope zone(TimeZone::fixed(3600));
        auto device = GTLDateTime::dateTimeWithDate(moment);
        // The device zone of +1h shows 11:20:30, but the offset is written as unknown and no zone
        // is kept. date() still returns the original moment.
        EXPECT_EQ(device->RFC3339String(), "2012-01-31T11:20:30.250-00:00");
        EXPECT_FALSE(device->timeZone());
        EXPECT_DOUBLE_EQ(device->date()->secondsSince1970, moment.secondsSince1970);
    }

    // Before 1970 the milliseconds are the fraction within the second.
    auto early = GTLDateTime::dateTimeWithDate(Date{-0.75}, TimeZone::utc());
    // -0.75 floors to second -1, which is 23:59:59 the day before. The remaining 0.25 s is 250 ms.
    EXPECT_EQ(early->RFC3339String(), "1969-12-31T23:59:59.250Z");
    EXPECT_DOUBLE_EQ(early->date()->secondsSince1970, -0.75);
    // A moment far beyond any calendar year yields no value.
    EXPECT_EQ(GTLDateTime::dateTimeWithDate(Date{1e300}), nullptr);

    // The zone of a value: UTC for "Z", a fixed zone for an offset, none
    // when the offset is unknown.
    EXPECT_EQ(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30Z")->timeZone(), TimeZone::utc());
    // "Z" yields the UTC zone, a numeric offset yields a fixed zone, and -00:00 yields none.
    EXPECT_EQ(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30+05:30")->timeZone(),
              TimeZone::fixed(19800));
    EXPECT_FALSE(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30-00:00")->timeZone());
    auto zoned = GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30-00:00");
    zoned->setTimeZone(TimeZone::fixed(-3600));
    // Setting a zone on an unknown-offset value gives it that offset; clearing the zone makes the
    // offset unknown again.
    EXPECT_EQ(zoned->offsetSeconds(), -3600);
    EXPECT_EQ(zoned->RFC3339String(), "2012-01-31T10:20:30-01:00");
    zoned->setTimeZone(std::nullopt);
    EXPECT_EQ(zoned->offsetSeconds(), GTLDateTime::kUndefined);

    GTLDateTime::DateComponents components;
    components.year = 2012;
    components.month = 1;
    components.day = 31;
    components.hour = 10;
    components.timeZone = TimeZone::utc();
    auto fromComponents = GTLDateTime::dateTimeWithDateComponents(components);
    ASSERT_TRUE(fromComponents);
    // Minute and second were never set and are written as 00; the UTC zone is written as "Z".
    EXPECT_EQ(fromComponents->RFC3339String(), "2012-01-31T10:00:00Z");
    components.month = 2;
    components.day = 30;
    // February 30 is not a real day, so building from these components fails.
    EXPECT_EQ(GTLDateTime::dateTimeWithDateComponents(components), nullptr);
}

TEST(GTLDateTime, EqualityCopyAndDescription) {
    auto a = GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30.25Z");
    // "t" and "z" in lower case read the same as upper case, so the values are equal.
    EXPECT_TRUE(a->isEqual(GTLDateTime::dateTimeWithRFC3339String("2012-01-31t10:20:30.25z").get()));
    EXPECT_FALSE(a->isEqual(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30.26Z").get()));
    // "Z" and "+00:00" differ: only the first is universal time. Likewise, -00:00 (unknown) and
    // +00:00 (zero) differ.
    EXPECT_FALSE(a->isEqual(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30.25+00:00").get()));
    EXPECT_FALSE(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30-00:00")
                     ->isEqual(GTLDateTime::dateTimeWithRFC3339String("2012-01-31T10:20:30+00:00").get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    // Compares the pointers: copy() must hand back this same instance.
    EXPECT_EQ(a->copy(), a);
    // The description is the class name, the address in hex and the RFC 3339 text in braces.
    EXPECT_TRUE(std::regex_match(a->description(),
                                 std::regex(R"(GTLDateTime 0x[0-9a-f]+: \{2012-01-31T10:20:30\.250Z\})")))
        << a->description();
}
