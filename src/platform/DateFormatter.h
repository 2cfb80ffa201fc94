#pragma once

// Dates as text and text as dates, always with English names (the C/POSIX
// locale), whatever the process locale says.
//
// A formatter holds a pattern in the Unicode date-pattern notation and a
// time zone. Supported pattern letters (a run of n equal letters is one field):
//   y      year: "y" as many digits as needed, "yy" the last two digits,
//          "yyyy" at least four digits
//   M      month: "M" 1-12, "MM" 01-12, "MMM" Jan, "MMMM" January
//   d D    day of month (d, dd) and of year (D, DDD)
//   E      weekday: "E".."EEE" Sun, "EEEE" Sunday
//   a      AM / PM
//   H h    hour 0-23 (H, HH) and 1-12 (h, hh); k 1-24, K 0-11
//   m s    minute, second (m, mm, s, ss)
//   S      fraction of the second, truncated to n digits
//   Z      zone: "Z".."ZZZ" +0100, "ZZZZ" GMT+01:00, "ZZZZZ" +01:00 or Z
//   X x    ISO zone: "X" +01, "XX" +0100, "XXX" +01:00, with Z for UTC
//          (x never writes Z)
//   z      zone abbreviation (TimeZone::abbreviationAt: "GMT", "EST")
//   'text' literal text ('' is one quote); other non-letters stand for themselves
// Any other ASCII letter is refused when the formatter is made.
//
// Parsing reads the same fields back: numbers with as many digits as come
// (exactly n digits when another number field follows without a separator),
// names ignoring case (a full name also for "MMM"), any zone form listed
// above, "GMT"/"UTC"/"UT" with an optional offset, and the US zone names
// EST EDT CST CDT MST MDT PST PDT. A blank in the pattern matches one or
// more blanks or tabs. The whole text must be used. Fields out of range (month
// 13, 31 April, hour 24 with "H") fail. Missing fields default to 1970-01-01
// 00:00:00; the parsed zone wins over the formatter's. A weekday is read but
// not checked against the date. "yy" with two digits lands in the hundred
// years from twoDigitYearStart (default: 80 years before the present year).
//
// The screen styles are fixed en_US forms (a blank, not a narrow space,
// before AM/PM):
//   date   Short "M/d/yy" (11/6/94)   Medium "MMM d, y" (Nov 6, 1994)
//          Long "MMMM d, y" (November 6, 1994)
//   time   Short "h:mm a" (8:49 AM)   Medium "h:mm:ss a" (8:49:37 AM)
//          Long "h:mm:ss a z" (8:49:37 AM EST)
//   both   date, ", ", time: "11/6/94, 8:49:37 AM"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TimeZone.h"
#include "Value.h"

namespace platform {

class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long };

    // Throws Exception named "DateFormatterException" for an unsupported
    // pattern letter or an unterminated quote.
    explicit DateFormatter(std::string_view pattern, TimeZone zone = TimeZone::current());
    static DateFormatter withStyles(Style dateStyle, Style timeStyle, TimeZone zone = TimeZone::current());

    const std::string& pattern() const { return pattern_; }
    const TimeZone& timeZone() const { return zone_; }
    void setTimeZone(TimeZone zone) { zone_ = zone; }
    void setTwoDigitYearStart(int year) { twoDigitYearStart_ = year; }

    std::string string(Date date) const;
    std::optional<Date> date(std::string_view text) const;

    // HTTP dates. httpDate writes RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT",
    // whole seconds). parseHTTPDate reads that form, RFC 850 ("Sunday,
    // 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead of
    // the present is taken from the century before) and asctime ("Sun Nov  6
    // 08:49:37 1994").
    static std::string httpDate(Date date);
    static std::optional<Date> parseHTTPDate(std::string_view text);

    // RFC 3339 / ISO 8601 date-time: "1994-11-06T08:49:37Z", or with the
    // zone's offset ("+01:00") when it is not zero, and fractionDigits digits
    // of the second (truncated) when above 0.
    static std::string rfc3339(Date date, const TimeZone& zone = TimeZone::utc(), int fractionDigits = 0);
    // Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a
    // blank in place of "T" are accepted. A zone is required.
    static std::optional<Date> parseRFC3339(std::string_view text);

    struct Token {
        char letter = 0;  // 0 for literal text
        int count = 0;
        std::string literal;
    };

private:
    std::string pattern_;
    TimeZone zone_;
    std::optional<int> twoDigitYearStart_;
    std::vector<Token> tokens_;
};

}  // namespace platform
