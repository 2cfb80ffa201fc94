/*
 * Parses ISO 8601 text into date components or dates, and formats dates as calendar, ordinal or
 * week dates with an optional time and zone. A Parser walks the text once with a cursor. It picks
 * the date form from the count of leading hyphens and the length of the first digit run, and fills
 * in missing parts from the present local date. Formatter settings sit behind a mutex and each
 * call copies them first. The unparsing formatter and its last pattern are reused under that same
 * mutex. Fixed-offset zones are cached process-wide by their offset in seconds.
 */
#include "BoxISO8601DateFormatter.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <map>

#include "platform/Assert.h"
#include "platform/Calendar.h"
#include "platform/Error.h"
#include "platform/Log.h"

using platform::Calendar;
using platform::Date;
using platform::TimeZone;

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// White space of the C locale.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isASCIILetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Division rounding toward negative infinity. floorDiv(-7, 2) is -4 where C++ division gives -3,
// and floorMod(-7, 2) is then 1, never negative for a positive divisor.
int floorDiv(int a, int b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
int floorMod(int a, int b) { return a - floorDiv(a, b) * b; }

// One UTF-16 code unit as UTF-8 (a lone surrogate becomes U+FFFD).
std::string utf8(char16_t c) {
    std::uint32_t u = c;
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    std::string out;
    // Three bytes suffice because one UTF-16 unit never exceeds U+FFFF.
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// ---- ISO weeks ----

// The weekday of 1 January of the year, Monday 0 ... Sunday 6.
int firstWeekdayOfYear(int year) {
    // Counts from the year before. For 2024: y = 2023, century 20, 23 + 5 + 5 * 0 = 28, and 28 mod
    // 7 = 0, a Monday. For 2023: 22 + 5 = 27, mod 7 = 6, a Sunday.
    int y = year - 1;
    int century = floorDiv(y, 100);
    int yearInCentury = y - century * 100;
    return floorMod(yearInCentury + yearInCentury / 4 + 5 * floorMod(century, 4), 7);
}

// A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year. 2020
// starts on a Wednesday (w = 2) and is leap, so it has 53.
int isoWeeksInYear(int year) {
    int w = firstWeekdayOfYear(year);
    return (w == 3 || (w == 2 && Calendar::isLeapYear(year))) ? 53 : 52;
}

struct IsoWeek {
    int year;
    int week;
};

// The ISO week (and the year it belongs to) of a day of a year.
IsoWeek isoWeekOf(int year, int dayOfYear) {
    int w = firstWeekdayOfYear(year);
    // When 1 January falls on Friday to Sunday (w >= 4), the first 7 - w days come before week 1.
    // 2021 starts on a Friday (w = 4), so 1 to 3 January belong to the year before.
    if (dayOfYear <= 7 - w && w >= 4) {
        // The days before the year's first Monday belong to the last week of
        // the year before.
        int previous = year - 1;
        // The previous year's week count follows from this year's start. Starting on a Friday
        // means the year before began on a Thursday, or on a Wednesday if it was leap: 53 either
        // way. Starting on a Saturday gives 53 only when the year before was leap. So 1 January
        // 2021 is 2020-W53.
        return {previous, (w == 4 || (w == 5 && Calendar::isLeapYear(previous))) ? 53 : 52};
    }
    // The day's weekday, with Monday as 0. Day 1 has weekday w.
    int weekdayFromMonday = (dayOfYear + w - 1) % 7;
    // If the week's Thursday lies past the year's end, the day belongs to week 1 of the next year.
    // 31 December 2024 is day 366, a Tuesday (1), and 366 - 366 = 0 < 2, so it is 2025-W01.
    if (Calendar::daysInYear(year) - dayOfYear < 3 - weekdayFromMonday) return {year + 1, 1};
    // Counts Mondays up to this day's week. 8 January 2024 (day 8, w = 0, Monday) gives (8 + 0 + 6
    // - 0) / 7 = 2. In years whose week 1 starts after 1 January, one is taken off: 4 January 2021
    // gives 14 / 7 - 1 = 1.
    int week = (dayOfYear + w + 6 - weekdayFromMonday) / 7;
    return {year, w >= 4 ? week - 1 : week};
}

// The day of the year (counted from 1 January, below 1 or beyond the year's
// end at its edges) of a weekday (Monday 1) of an ISO week.
int dayOfYearOfWeekDate(int year, int week, int weekday) {
    int w = firstWeekdayOfYear(year);
    // 2021-W01-1: 7 - 7 + 1 - 4 = -3, plus 7 is day 4, 4 January. 2020-W01-1 (w = 2) gives -1,
    // which is 30 December 2019.
    int day = 7 * week - 7 + weekday - w;
    return w >= 4 ? day + 7 : day;
}

// ---- the process-wide zone cache ----

struct ZoneCache {
    std::mutex mutex;
    std::map<int, TimeZone> zones;
};

ZoneCache& zoneCache() {
    static ZoneCache* cache = new ZoneCache;  // never destroyed: parses may run at exit
    return *cache;
}

// The lock is held across the lookup and the creation, so each offset gets one cached zone.
// Callers receive a copy of the cached TimeZone.
TimeZone zoneForOffset(int offsetSeconds) {
    ZoneCache& cache = zoneCache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.zones.find(offsetSeconds);
    if (it != cache.zones.end()) return it->second;
    TimeZone zone = TimeZone::fixed(offsetSeconds);
    cache.zones.emplace(offsetSeconds, zone);
    return zone;
}

// ---- parsing ----

constexpr std::string_view kLogName = "BoxISO8601DateFormatter";

// How Fields' day is read: as a day of a month, a day of the year, or ignored in favour of week
// and weekday.
enum class DateKind { Calendar, Ordinal, Week };

// Unset parts default to 1 January at midnight. Minute and second are doubles so that decimal
// minutes can carry into seconds. The zone's hours and minutes are kept apart from the zone for
// the strict range check.
struct Fields {
    DateKind kind = DateKind::Calendar;
    int year = 0;
    int month = 1;
    int day = 1;
    int week = 1;
    int weekday = 1;
    int hour = 0;
    double minute = 0;
    double second = 0;
    std::optional<TimeZone> zone;
    int zoneHours = 0;
    int zoneMinutes = 0;
};

class Parser {
public:
    Parser(std::string_view text, bool strict, char16_t separator)
        : text_(text.substr(0, text.find('\0'))),  // the text ends at a NUL
          strict_(strict),
          separator_(utf8(separator)),
          separatorIsDecimalMark_(separator == u'.' || separator == u',') {}

    std::optional<BoxISO8601DateComponents> parse(std::optional<TimeZone>& zone, BoxISO8601ParseRange& range) {
        if (text_.empty()) return std::nullopt;
        // Strict parsing refuses leading white space; lenient parsing skips it.
        if (isSpace(ch())) {
            if (strict_) return std::nullopt;
            while (isSpace(ch())) ++p_;
        }
        // The range starts after any skipped white space, at the first character that belongs to
        // the date.
        std::size_t location = p_;
        Fields f;
        // A leading "T" and a digit is a time alone, which is placed on today's local date.
        if (ch() == 'T') {
            if (!isDigit(ch(1))) return std::nullopt;
            f.year = now().year;
            f.month = now().month;
            f.day = now().day;
        } else if (!readDate(f)) {
            return std::nullopt;
        }
        if (!readTime(f)) return std::nullopt;
        // Only strict parsing checks month, day, week and time bounds. Lenient results pass
        // through unchecked.
        if (strict_ && !inRange(f)) return std::nullopt;
        // Whole minutes and seconds; fractions of a second are dropped.
        if (!(f.minute < 1e9) || !(f.second < 1e9)) return std::nullopt;

        BoxISO8601DateComponents c;
        c.year = f.year;
        c.hour = f.hour;
        c.minute = static_cast<int>(f.minute);
        c.second = static_cast<int>(f.second);
        // Ordinal and week dates leave the month unset, so day is a day of the year. For week
        // dates it is computed here and may fall below 1 or past the year's end.
        switch (f.kind) {
            case DateKind::Calendar:
                c.month = f.month;
                c.day = f.day;
                break;
            case DateKind::Ordinal: c.day = f.day; break;
            case DateKind::Week: c.day = dayOfYearOfWeekDate(f.year, f.week, f.weekday); break;
        }
        // The zone and range are written only on success. The range covers what was consumed, and
        // any text after it is left unread without causing a failure.
        zone = f.zone;
        range = {location, p_ - location};
        return c;
    }

private:
    // Past the end it returns 0, which matches no digit or letter tested, so lookahead never reads
    // outside the text.
    unsigned char ch(std::size_t ahead = 0) const {
        return p_ + ahead < text_.size() ? static_cast<unsigned char>(text_[p_ + ahead]) : 0;
    }

    // Computed once per parse, so every defaulted field comes from the same instant and zone.
    const platform::DateComponents& now() {
        if (!now_) now_ = Calendar::components(Date::now(), TimeZone::current());
        return *now_;
    }

    // One digit, and a second one when it is a digit. The caller has seen
    // the first one.
    int read2() {
        int value = ch() - '0';
        ++p_;
        if (isDigit(ch())) {
            value = value * 10 + (ch() - '0');
            ++p_;
        }
        return value;
    }

    // read2 where the text must hold a digit.
    bool read2(int& out) {
        if (!isDigit(ch())) return false;
        out = read2();
        return true;
    }

    // A run of digits (at most nine, so that it fits): its value and length.
    bool readRun(int& value, std::size_t& count) {
        std::size_t start = p_;
        std::int64_t v = 0;
        while (isDigit(ch())) {
            v = v * 10 + (ch() - '0');
            ++p_;
            if (p_ - start > 9) return false;
        }
        value = static_cast<int>(v);
        count = p_ - start;
        return true;
    }

    // Digits, then optionally "." or "," and more digits, each worth a tenth
    // of the one before.
    double readDecimal() {
        double value = 0;
        while (isDigit(ch())) {
            value = value * 10 + (ch() - '0');
            ++p_;
        }
        if ((ch() == '.' || ch() == ',') && isDigit(ch(1))) {
            ++p_;
            double scale = 0.1;
            while (isDigit(ch())) {
                value += (ch() - '0') * scale;
                scale /= 10;
                ++p_;
            }
        }
        return value;
    }

    // Compares the separator's full UTF-8 bytes, so a multi-byte separator matches only as a
    // whole.
    bool atSeparator() const { return text_.substr(p_).starts_with(separator_); }
    void skipSeparator() { p_ += separator_.size(); }

    // No bounds check: callers pass only positions they have already seen to be digits.
    int digitsValue(std::size_t from, std::size_t count) const {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text_[from + i] - '0');
        return value;
    }

    // In 2024, century() is 2000 and decade() is 2020. Two-digit and one-digit years are placed in
    // these.
    int century() { return floorDiv(now().year, 100) * 100; }
    int decade() { return floorDiv(now().year, 10) * 10; }

    // For example, "--1231" is two hyphens and four digits, read as 31 December of this year.
    // "2024123" is seven digits, day 123 of 2024. Five digits, or more than eight, fail.
    bool readDate(Fields& f) {
        int hyphens = 0;
        while (ch() == '-') {
            ++hyphens;
            ++p_;
        }
        std::size_t start = p_;
        while (isDigit(ch())) ++p_;
        std::size_t digits = p_ - start;
        if (digits > 8) return false;
        int segment = digitsValue(start, digits);
        switch (digits) {
            case 0: return readWeekWithoutYear(hyphens, f);
            case 1:
                if (strict_) {
                    // -YW..., -Y-W...: a week of the year that many years
                    // into the present decade.
                    if (hyphens != 1) return false;
                    if (ch() == '-') ++p_;
                    if (ch() != 'W') return false;
                    f.year = decade() + segment;
                    return readWeek(f);
                }
                // Lenient parsing reads a lone digit like a two-digit year, though with one hyphen
                // it falls in the present decade.
                return readTwoDigitYear(hyphens, segment, true, f);
            case 2: return readTwoDigitYear(hyphens, segment, false, f);
            case 3:
                // -DDD, --DDD: a day of the present year.
                if (hyphens == 0 || (hyphens >= 3 && !strict_)) return false;
                f.year = now().year;
                f.day = segment;
                f.kind = DateKind::Ordinal;
                return true;
            case 4: return readFourDigits(hyphens, start, segment, f);
            // YYMMDD in the present century: "240315" read in 2024 is 15 March 2024.
            case 6:
                if (hyphens != 0) return false;
                f.year = century() + digitsValue(start, 2);
                f.month = digitsValue(start + 2, 2);
                f.day = digitsValue(start + 4, 2);
                return true;
            // YYYYDDD: "2024060" is day 60 of 2024.
            case 7:
                if (hyphens != 0) return false;
                f.year = digitsValue(start, 4);
                f.day = digitsValue(start + 4, 3);
                f.kind = DateKind::Ordinal;
                return true;
            case 8:
                if (hyphens != 0) return false;
                f.year = digitsValue(start, 4);
                f.month = digitsValue(start + 4, 2);
                f.day = digitsValue(start + 6, 2);
                return true;
            default: return false;
        }
    }

    // "-W..." and "-W-D" (and, lenient, "--W-D").
    bool readWeekWithoutYear(int hyphens, Fields& f) {
        if (ch() != 'W') return false;
        // "-W-5" is a weekday of today's ISO week. Its ISO year can differ from the calendar year
        // near 1 January.
        if (ch(1) == '-' && isDigit(ch(2)) && (hyphens == 1 || (hyphens == 2 && !strict_))) {
            IsoWeek current = isoWeekOf(now().year, now().dayOfYear);
            f.year = current.year;
            f.week = current.week;
            f.kind = DateKind::Week;
            // Steps over "W-" to the weekday digits.
            p_ += 2;
            f.weekday = read2();
            return true;
        }
        // "-Www" takes the week within the present calendar year.
        if (hyphens != 1) return false;
        f.year = now().year;
        return readWeek(f);
    }

    // At "W": the week, then an optional "-" and the weekday (Monday when
    // none is given).
    bool readWeek(Fields& f) {
        ++p_;
        // A lenient "W" with no week number leaves a calendar date of 1 January of the year
        // already set.
        if (!isDigit(ch())) {
            if (strict_) return false;
            f.month = 1;
            f.day = 1;
            return true;
        }
        f.week = read2();
        // The hyphen before the weekday is optional, so "W105" is week 10, day 5.
        if (ch() == '-') ++p_;
        f.weekday = isDigit(ch()) ? read2() : 1;
        f.kind = DateKind::Week;
        return true;
    }

    // Two digits (or one, read as two when lenient) after the hyphens.
    bool readTwoDigitYear(int hyphens, int segment, bool oneDigit, Fields& f) {
        switch (hyphens) {
            case 0:
                // "24W10" and "24-W10" are week dates in the present century.
                if (ch() == 'W') {
                    f.year = century() + segment;
                    return readWeek(f);
                }
                if (ch() == '-' && ch(1) == 'W') {
                    f.year = century() + segment;
                    ++p_;
                    return readWeek(f);
                }
                if (ch() == '-' && isDigit(ch(1))) return readAfterTwoDigitYear(segment, f);
                // A century.
                f.year = segment * 100 + floorMod(now().year, 100);
                return true;
            case 1:
                platform::log("({}) found {} digits and one hyphen, so this is either -YY or -YY-MM; segment (year) is {}",
                              kLogName, oneDigit ? 1 : 2, segment);
                // "-24" is 2024 in the present century. A lenient "-5" is 2025, a year of the
                // present decade.
                f.year = (oneDigit ? decade() : century()) + segment;
                if (ch() == '-') {
                    ++p_;
                    if (!read2(f.month)) return false;
                    platform::log("({}) month is {}", kLogName, f.month);
                }
                return true;
            case 2:
                // "--03" or "--03-15": a month, optionally with its day, in the present year.
                f.year = now().year;
                f.month = segment;
                if (ch() == '-') {
                    ++p_;
                    if (!read2(f.day)) return false;
                }
                return true;
            case 3:
                // "---15": a day of the present month.
                f.year = now().year;
                f.month = now().month;
                f.day = segment;
                return true;
            default: return false;
        }
    }

    // YY-MM, YY-MM-DD, YY-DDD, YY-MMDD (at the "-").
    bool readAfterTwoDigitYear(int segment, Fields& f) {
        f.year = century() + segment;
        ++p_;
        platform::log("({}) parsing month; segment is {} and ch is {}", kLogName, segment, text_.substr(p_));
        std::size_t start = p_;
        while (isDigit(ch())) ++p_;
        std::size_t digits = p_ - start;
        switch (digits) {
            case 1:
                // Only lenient parsing accepts a one-digit month such as "24-3".
                if (strict_) return false;
                [[fallthrough]];
            case 2:
                f.month = digitsValue(start, digits);
                // A day is read only when a digit follows the hyphen. In "24-03-" the final hyphen
                // is left unread.
                if (ch() == '-' && isDigit(ch(1))) {
                    ++p_;
                    f.day = read2();
                }
                return true;
            case 3:
            case 4: readDayOfYearOrMonthDay(start, digits, f); return true;
            default: return false;
        }
    }

    // Three digits: a day of the year; four: MMDD.
    void readDayOfYearOrMonthDay(std::size_t start, std::size_t digits, Fields& f) const {
        if (digits == 3) {
            f.day = digitsValue(start, 3);
            f.kind = DateKind::Ordinal;
        } else {
            f.month = digitsValue(start, 2);
            f.day = digitsValue(start + 2, 2);
        }
    }

    bool readFourDigits(int hyphens, std::size_t start, int segment, Fields& f) {
        switch (hyphens) {
            case 0: {
                // YYYY, YYYY-MM[-D...], YYYY-DDD, YYYY-MMDD, YYYY-Www...
                f.year = segment;
                // "2024-" consumes the hyphen even when nothing follows. The year then stands
                // alone as 1 January.
                if (ch() == '-') ++p_;
                std::size_t after = p_;
                while (isDigit(ch())) ++p_;
                std::size_t digits = p_ - after;
                // One digit after the year ("2024-3") fails, as do runs of five or more.
                switch (digits) {
                    case 0:
                        if (ch() == 'W') return readWeek(f);
                        return true;
                    case 2:
                        f.month = digitsValue(after, 2);
                        return readOptionalDayRun(f);
                    case 3:
                    case 4: readDayOfYearOrMonthDay(after, digits, f); return true;
                    default: return false;
                }
            }
            case 1:
                // -YYMM: a month of a year of the present century.
                f.year = century() + digitsValue(start, 2);
                f.month = digitsValue(start + 2, 2);
                return readOptionalDayRun(f);
            case 2:
                // --MMDD
                f.year = now().year;
                f.month = digitsValue(start, 2);
                f.day = digitsValue(start + 2, 2);
                return true;
            default: return false;
        }
    }

    // An optional "-" and a run of digits as the day (the first when none).
    bool readOptionalDayRun(Fields& f) {
        if (ch() == '-') ++p_;
        std::size_t count = 0;
        int day = 0;
        if (!readRun(day, count)) return false;
        // An empty run means the 1st. A day too large for its month is caught only by the strict
        // range check.
        f.day = count ? day : 1;
        return true;
    }

    bool readTime(Fields& f) {
        // One space or "T" may come before the time. Without a digit after it there is no time,
        // and no zone is read either.
        if (ch() == ' ' || ch() == 'T') ++p_;
        if (!isDigit(ch())) return true;
        f.hour = read2();
        if (atSeparator()) {
            skipSeparator();
            // Minutes and seconds are each one or two digits here, with no fractions.
            if (separatorIsDecimalMark_) {
                int minute = 0;
                if (!read2(minute)) return false;
                f.minute = minute;
                if (atSeparator()) {
                    skipSeparator();
                    int second = 0;
                    if (!read2(second)) return false;
                    f.second = second;
                }
            } else {
                // Minutes may be decimal, and their fraction becomes seconds. "10:30.5" gives
                // minute 30.5 and second 30, and no seconds field is then read.
                f.minute = readDecimal();
                double whole = 0;
                double fraction = std::modf(f.minute, &whole);
                // A fraction below DBL_EPSILON counts as none, so seconds may follow. A fraction
                // of seconds read there is dropped later by the int conversion.
                if (fraction > DBL_EPSILON) {
                    f.second = fraction * 60.0;
                } else if (atSeparator()) {
                    skipSeparator();
                    f.second = readDecimal();
                }
            }
        } else if (isDigit(ch()) && isDigit(ch(1))) {
            // The basic form: hhmm or hhmmss.
            f.minute = read2();
            if (isDigit(ch()) && isDigit(ch(1))) {
                f.second = read2();
                if ((ch() == '.' || ch() == ',') && isDigit(ch(1))) {
                    ++p_;
                    while (isDigit(ch())) ++p_;  // a fraction of a second, dropped
                }
            }
        }
        // A zone is read after any time, in the extended or basic form alike.
        readZone(f);
        return true;
    }

    void readZone(Fields& f) {
        // Lenient parsing allows one space before the zone.
        if (!strict_ && ch() == ' ') ++p_;
        if (ch() == '+' || ch() == '-') {
            int sign = ch() == '-' ? -1 : 1;
            ++p_;
            // A sign with no digit after it is consumed, but no zone is set.
            if (!isDigit(ch())) return;
            f.zoneHours = read2();
            // The zone's fields are split by the time separator, not always a colon. "+05:30"
            // gives 5 * 3600 + 30 * 60 = 19800 seconds.
            if (atSeparator()) skipSeparator();
            f.zoneMinutes = isDigit(ch()) ? read2() : 0;
            f.zone = zoneForOffset(sign * (f.zoneHours * 3600 + f.zoneMinutes * 60));
        } else if (ch() == 'Z') {
            ++p_;
            f.zone = TimeZone::utc();
        }
    }

    static bool inRange(const Fields& f) {
        switch (f.kind) {
            case DateKind::Calendar:
                if (f.month < 1 || f.month > 12) return false;
                if (f.day < 1 || f.day > Calendar::daysInMonth(f.year, f.month)) return false;
                break;
            case DateKind::Ordinal:
                if (f.day < 1 || f.day > Calendar::daysInYear(f.year)) return false;
                break;
            case DateKind::Week:
                if (f.week < 1 || f.week > isoWeeksInYear(f.year)) return false;
                if (f.weekday < 1 || f.weekday > 7) return false;
                break;
        }
        // Hour 24 is allowed only as 24:00:00. A second of 60 is allowed, and minutes and seconds
        // are compared as doubles.
        if (f.hour > 24 || f.minute >= 60 || f.second >= 61) return false;
        if (f.hour == 24 && (f.minute != 0 || f.second != 0)) return false;
        // The zone offset's size is checked apart from its sign: up to 23 hours and 59 minutes.
        return f.zoneHours <= 23 && f.zoneMinutes <= 59;
    }

    std::string_view text_;
    std::size_t p_ = 0;
    bool strict_;
    std::string separator_;
    bool separatorIsDecimalMark_;
    std::optional<platform::DateComponents> now_;
};

// "Z" within a minute of UTC, else "+hhmm" / "-hhmm".
std::string zoneDesignator(int offsetSeconds) {
    // Offsets from -59 to 59 seconds all print as "Z". Otherwise, -19800 gives 19800 / 3600 = 5
    // and 19800 / 60 % 60 = 30, so "-0530".
    if (offsetSeconds > -60 && offsetSeconds < 60) return "Z";
    int magnitude = std::abs(offsetSeconds);
    return fmt::format("{}{:02}{:02}", offsetSeconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

// The time of day in date-pattern notation with the separator between the
// fields (quoted when the notation would read it as a field letter).
std::string timeOfDayPattern(char16_t separator) {
    // A NUL separator falls back to ":".
    if (separator == 0) separator = u':';
    std::string literal = utf8(separator);
    // The apostrophe is the pattern's quote character, so it is doubled. Letters are quoted so
    // that they are not read as fields: "." gives "HH.mm.ss".
    if (separator == u'\'') literal = "''";
    else if (isASCIILetter(separator)) literal = "'" + literal + "'";
    return fmt::format("HH{0}mm{0}ss", literal);
}

}  // namespace

BoxISO8601DateFormatter::BoxISO8601DateFormatter() = default;

// A copy taken under the lock, so that one call works from a single consistent set of settings.
BoxISO8601DateFormatter::Settings BoxISO8601DateFormatter::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// The change runs while the lock is held, so all its edits are seen together.
void BoxISO8601DateFormatter::changeSettings(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
}

unsigned long BoxISO8601DateFormatter::format() const { return settings().format; }

void BoxISO8601DateFormatter::setFormat(unsigned long format) {
    changeSettings([&](Settings& s) { s.format = format; });
}

char16_t BoxISO8601DateFormatter::timeSeparator() const { return settings().timeSeparator; }

void BoxISO8601DateFormatter::setTimeSeparator(char16_t separator) {
    changeSettings([&](Settings& s) { s.timeSeparator = separator; });
}

bool BoxISO8601DateFormatter::includeTime() const { return settings().includeTime; }

void BoxISO8601DateFormatter::setIncludeTime(bool includeTime) {
    changeSettings([&](Settings& s) { s.includeTime = includeTime; });
}

bool BoxISO8601DateFormatter::parsesStrictly() const { return settings().parsesStrictly; }

void BoxISO8601DateFormatter::setParsesStrictly(bool strictly) {
    changeSettings([&](Settings& s) { s.parsesStrictly = strictly; });
}

std::optional<TimeZone> BoxISO8601DateFormatter::defaultTimeZone() const { return settings().defaultTimeZone; }

void BoxISO8601DateFormatter::setDefaultTimeZone(std::optional<TimeZone> zone) {
    changeSettings([&](Settings& s) { s.defaultTimeZone = zone; });
}

std::optional<BoxISO8601DateComponents> BoxISO8601DateFormatter::dateComponentsFromString(
    std::string_view string) const {
    return dateComponentsFromString(string, nullptr, nullptr);
}

std::optional<BoxISO8601DateComponents> BoxISO8601DateFormatter::dateComponentsFromString(
    std::string_view string, std::optional<TimeZone>* outTimeZone, BoxISO8601ParseRange* outRange) const {
    Settings s = settings();
    // Strict parsing always uses ":" as the separator, whatever timeSeparator holds.
    char16_t separator = s.parsesStrictly ? u':' : s.timeSeparator;
    LANTREL_ASSERT_TEXT(separator != 0, "Time separator must not be NUL.");
    std::optional<TimeZone> zone;
    BoxISO8601ParseRange range;
    auto components = Parser(string, s.parsesStrictly, separator).parse(zone, range);
    // On failure the zone and range are reset, so the out-parameters never carry partial results.
    if (!components) {
        zone.reset();
        range = {};
    }
    // Either out-pointer may be null, and is then skipped.
    if (outTimeZone) *outTimeZone = zone;
    if (outRange) *outRange = range;
    return components;
}

std::optional<Date> BoxISO8601DateFormatter::dateFromString(std::string_view string) const {
    return dateFromString(string, nullptr, nullptr);
}

std::optional<Date> BoxISO8601DateFormatter::dateFromString(std::string_view string,
                                                            std::optional<TimeZone>* outTimeZone,
                                                            BoxISO8601ParseRange* outRange) const {
    std::optional<TimeZone> zone;
    auto c = dateComponentsFromString(string, &zone, outRange);
    // The zone is reported even when the parse failed, in which case it is empty.
    if (outTimeZone) *outTimeZone = zone;
    if (!c) return std::nullopt;
    // Without a month the day counts from 1 January.
    return Calendar::date(c->year, c->month.value_or(1), c->day, c->hour, c->minute, c->second,
                          zone.value_or(TimeZone::current()));
}

// The error description is never written. The out-value is set on failure too, to empty.
bool BoxISO8601DateFormatter::getObjectValue(std::optional<Date>* outValue, std::string_view string,
                                             std::string* /*errorDescription*/) const {
    std::optional<Date> date = dateFromString(string);
    if (outValue) *outValue = date;
    return date.has_value();
}

std::string BoxISO8601DateFormatter::stringFromDate(Date date) const {
    Settings s = settings();
    // Formats in the default zone when one is set, otherwise in the current zone.
    return stringFromDate(date, s.defaultTimeZone.value_or(TimeZone::current()));
}

std::string BoxISO8601DateFormatter::stringFromDate(Date date, const TimeZone& zone) const {
    Settings s = settings();
    switch (s.format) {
        case BoxISO8601DateFormatCalendar: return stringFromDate(date, "yyyy-MM-dd", zone, s);
        case BoxISO8601DateFormatOrdinal: return stringFromDate(date, "yyyy-DDD", zone, s);
        case BoxISO8601DateFormatWeek: return weekDateString(date, zone, s);
        default:
            // Any format value besides the three styles throws instead of guessing.
            throw platform::Exception(
                "NSInternalInconsistencyException",
                fmt::format("self.format was {}, not calendar ({}), week ({}), or ordinal ({})", s.format,
                            static_cast<int>(BoxISO8601DateFormatCalendar), static_cast<int>(BoxISO8601DateFormatWeek),
                            static_cast<int>(BoxISO8601DateFormatOrdinal)));
    }
}

std::string BoxISO8601DateFormatter::stringForObjectValue(const platform::Value& value) const {
    LANTREL_ASSERT_TEXT(value.isDate(), "Invalid parameter not satisfying: value.isDate()");
    return stringFromDate(value.asDate());
}

std::string BoxISO8601DateFormatter::weekDateStringForDate(Date date, const TimeZone& zone) const {
    return weekDateString(date, zone, settings());
}

std::string BoxISO8601DateFormatter::stringFromDate(Date date, std::string_view pattern, const TimeZone& zone,
                                                    const Settings& s) const {
    std::string fullPattern(pattern);
    // "'T'" is quoted so the pattern writes a literal T before the time.
    if (s.includeTime) fullPattern += "'T'" + timeOfDayPattern(s.timeSeparator);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // The shared formatter is rebuilt only when the pattern changes. The zone is set on every
        // call, since calls may pass different zones.
        if (fullPattern != lastUsedFormatString_) {
            unparsingFormatter_.reset();
            lastUsedFormatString_ = fullPattern;
        }
        if (!unparsingFormatter_) unparsingFormatter_.emplace(fullPattern, zone);
        unparsingFormatter_->setTimeZone(zone);
        // Formatting stays under the lock because every call shares the one formatter.
        text = unparsingFormatter_->string(date);
    }
    // The designator uses the zone's offset at that date, so a daylight-saving date gets its own
    // offset.
    if (s.includeTime) text += zoneDesignator(zone.offsetAt(date));
    return text;
}

std::string BoxISO8601DateFormatter::weekDateString(Date date, const TimeZone& zone, const Settings& s) const {
    platform::DateComponents c = Calendar::components(date, zone);
    IsoWeek week = isoWeekOf(c.year, c.dayOfYear);
    // Calendar weekdays count Sunday as 1, so Sunday becomes 7 and the other days shift down by
    // one.
    int isoWeekday = c.weekday == 1 ? 7 : c.weekday - 1;  // Monday 1 ... Sunday 7
    std::string text = fmt::format("{}-W{:02}-{:02}", week.year, week.week, isoWeekday);
    // An empty date pattern makes stringFromDate produce just the "T" time and the zone:
    // "2024-W11-05" + "T10:00:00+0100".
    if (s.includeTime) text += stringFromDate(date, "", zone, s);
    return text;
}

std::string BoxISO8601DateFormatter::replaceColonsInString(std::string_view string, char16_t separator) {
    // Replaces every ":" byte with the separator's UTF-8 form. With ":" as the separator the text
    // comes back unchanged.
    if (separator == u':') return std::string(string);
    std::string replacement = utf8(separator);
    std::string out;
    out.reserve(string.size());
    for (char c : string) {
        if (c == ':') out += replacement;
        else out += c;
    }
    return out;
}

void BoxISO8601DateFormatter::purgeGlobalCaches() {
    ZoneCache& cache = zoneCache();
    std::lock_guard lock(cache.mutex);
    // Existing TimeZone copies stay valid. Later parses simply rebuild the zones they need.
    cache.zones.clear();
}

std::size_t BoxISO8601DateFormatter::cachedTimeZoneCount() {
    ZoneCache& cache = zoneCache();
    std::lock_guard lock(cache.mutex);
    return cache.zones.size();
}
