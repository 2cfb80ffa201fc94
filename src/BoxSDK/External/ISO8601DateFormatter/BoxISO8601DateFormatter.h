#pragma once

// ISO 8601 dates as text and back. The Box client reads every date of the
// API ("2013-02-19T15:31:02Z") through one strict instance of this class.
//
// Parsing is one hand-written pass over the bytes of the text. It accepts
// calendar dates (2013-02-19, 20130219, 130219), ordinal dates (2013-050,
// 2013050), week dates (2013-W08-2, 2013W082), their truncated forms that
// leave out the year, century or month ("--02-19", "-W08-2"; the missing
// part comes from today, as the clock seam tells it, in the current zone), a
// lone time ("T15:31", today's date), a time after the date in extended
// (15:31:02) or basic (153102) form with fractional minutes or seconds, and
// the zones "Z", "+hh", "+hhmm" and "+hh:mm". A fraction of a second is
// dropped. The text may go on after the date: the range a parse reports
// says where the date stood.
//
// Strict parsing (parsesStrictly) reads ":" as the time separator whatever
// timeSeparator says, refuses leading blanks, a week letter without a week
// and every field out of range: month outside 1 to 12, day 0 or beyond its
// month, ordinal day 0 or beyond the year's length, week 0 or beyond the
// year's last ISO week, weekday outside 1 to 7, hour above 24 (24 only as
// 24:00:00), minute above 59, second above 60, a zone offset with hours above
// 23 or minutes above 59. Without it such fields roll over as on a calendar
// (2013-02-30 is 2 March).
//
// Readings of the short forms: "YY" alone is a century (year YY00 plus the
// present year within its century); "-YY" is 1 January of that year of the
// present century, "-YYMM" and "-YY-MM" the first of that month; "--MM" is
// the first of that month of the present year; "-W-D" is day D of the
// present ISO week; "-Www-D" week ww of the present year.
//
// One instance may be used from any number of threads at once: a parse keeps
// nothing in the instance (the zone it found belongs to the call), the
// settings and the cached output pattern sit under the instance's lock, and
// the process-wide cache of zones by offset under a lock of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateFormatter.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

// Output forms (the `format` property).
enum BoxISO8601DateFormat : unsigned long {
    BoxISO8601DateFormatCalendar = 0,  // 2013-02-19
    BoxISO8601DateFormatOrdinal = 1,   // 2013-050
    BoxISO8601DateFormatWeek = 2,      // 2013-W08-02
};

// The fields a parse found. Ordinal and week dates carry no month: their
// day counts from 1 January of the year (and may lie before it or after its
// end, as a week date of week 1 or 53 does).
struct BoxISO8601DateComponents {
    int year = 0;
    std::optional<int> month;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const BoxISO8601DateComponents&, const BoxISO8601DateComponents&) = default;
};

// Where in the text a parse found its date, in bytes: location is the
// first byte after the leading blanks, length the bytes read up to the end
// of the zone designator. A failed parse gives (kNotFound, 0).
struct BoxISO8601ParseRange {
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(INT64_MAX);
    std::size_t location = kNotFound;
    std::size_t length = 0;
    friend bool operator==(const BoxISO8601ParseRange&, const BoxISO8601ParseRange&) = default;
};

class BoxISO8601DateFormatter {
public:
    // Calendar format, ":" as time separator, no time of day in the output,
    // lenient parsing, no default zone.
    BoxISO8601DateFormatter();
    BoxISO8601DateFormatter(const BoxISO8601DateFormatter&) = delete;
    BoxISO8601DateFormatter& operator=(const BoxISO8601DateFormatter&) = delete;

    // Output form; a value other than the three forms makes output raise
    // platform::Exception "NSInternalInconsistencyException".
    unsigned long format() const;
    void setFormat(unsigned long format);
    // The character between hours, minutes and seconds, in output and in
    // lenient parsing (strict parsing always reads ":"). NUL is an
    // assertion failure when it is used.
    char16_t timeSeparator() const;
    void setTimeSeparator(char16_t separator);
    // Output carries the time of day and the zone.
    bool includeTime() const;
    void setIncludeTime(bool includeTime);
    bool parsesStrictly() const;
    void setParsesStrictly(bool strictly);
    // The zone of output when the caller names none; none: the current
    // zone (platform::TimeZone::current()).
    std::optional<platform::TimeZone> defaultTimeZone() const;
    void setDefaultTimeZone(std::optional<platform::TimeZone> zone);

    // Parsing. The zone the text named (none when it named none) goes to
    // *outTimeZone, the range to *outRange, when they are given.
    std::optional<BoxISO8601DateComponents> dateComponentsFromString(std::string_view string) const;
    std::optional<BoxISO8601DateComponents> dateComponentsFromString(std::string_view string,
                                                                     std::optional<platform::TimeZone>* outTimeZone,
                                                                     BoxISO8601ParseRange* outRange = nullptr) const;
    // The date of the text: its fields read in the zone it named, or in the
    // current zone when it named none.
    std::optional<platform::Date> dateFromString(std::string_view string) const;
    std::optional<platform::Date> dateFromString(std::string_view string,
                                                 std::optional<platform::TimeZone>* outTimeZone,
                                                 BoxISO8601ParseRange* outRange = nullptr) const;
    // The formatter entry: the date (or none) goes to *outValue when given;
    // answers whether a date came out. Never fills an error description.
    bool getObjectValue(std::optional<platform::Date>* outValue, std::string_view string,
                        std::string* errorDescription = nullptr) const;

    // Output in the default zone (or the current zone without one), or in
    // the given zone, in the form `format` names. With includeTime the
    // calendar and ordinal forms go on with "T", the time of day and the
    // zone: "Z" for an offset below one minute, else "+hhmm" or "-hhmm".
    std::string stringFromDate(platform::Date date) const;
    std::string stringFromDate(platform::Date date, const platform::TimeZone& zone) const;
    // The formatter entry: value must hold a date (assertion otherwise).
    std::string stringForObjectValue(const platform::Value& value) const;
    // The ISO week date ("2009-W01-01"), with includeTime followed by "T",
    // the time of day and the zone as in the other forms.
    std::string weekDateStringForDate(platform::Date date, const platform::TimeZone& zone) const;

    // The text with every ":" replaced by the separator.
    static std::string replaceColonsInString(std::string_view string, char16_t separator);

    // Empties the process-wide cache of zones by offset; later parses fill
    // it again.
    static void purgeGlobalCaches();
    // How many zones the cache holds (for tests of the cache).
    static std::size_t cachedTimeZoneCount();

private:
    struct Settings {
        unsigned long format = BoxISO8601DateFormatCalendar;
        char16_t timeSeparator = u':';
        bool includeTime = false;
        bool parsesStrictly = false;
        std::optional<platform::TimeZone> defaultTimeZone;
    };
    Settings settings() const;
    void changeSettings(const std::function<void(Settings&)>& change);
    std::string stringFromDate(platform::Date date, std::string_view pattern, const platform::TimeZone& zone,
                               const Settings& s) const;
    std::string weekDateString(platform::Date date, const platform::TimeZone& zone, const Settings& s) const;

    mutable std::mutex mutex_;
    Settings settings_;
    // The output formatter and the pattern it was made for, kept between calls.
    mutable std::string lastUsedFormatString_;
    mutable std::optional<platform::DateFormatter> unparsingFormatter_;
};
