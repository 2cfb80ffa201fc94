/*
 * Holds a date-time as calendar fields plus milliseconds, an offset in seconds, a UTC flag and an
 * optional time zone, and converts between these and RFC 3339 text or absolute dates. Text is
 * parsed by a strict Scanner, setFromDate splits an absolute date through the calendar,
 * RFC3339String writes the fields back out, and date() rebuilds an absolute date through
 * dateOfFields. Hour and minute set to kUndefined make an all-day value, which date() places at
 * noon UTC. The offset uses kUndefined for "unknown", which is why parsed offsets equal to it are
 * refused.
 */
#include "google/GTLDateTime.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "google/GTLClass.h"
#include "platform/Calendar.h"
#include "platform/Text.h"

using platform::Calendar;
using platform::Date;
using platform::TimeZone;

namespace {

constexpr std::int64_t kUndefined = GTLDateTime::kUndefined;
// Dates beyond a million years from 1970 either way are not taken.
constexpr double kLargestSeconds = 3.1e13;
// dateOfFields checks the year against this bound before narrowing it to int.
constexpr std::int64_t kLargestYear = 1000000;

// Scans text strictly in order: nothing is skipped, and a failed step
// consumes nothing.
class Scanner {
public:
    // Only a view is held, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    // An integer with an optional sign; fails on overflow of 64 bits.
    bool scanInteger(std::int64_t& out) {
        // The scan works on a copy of the position, and pos_ moves only on success.
        std::size_t at = pos_;
        bool negative = false;
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) negative = text_[at++] == '-';
        std::size_t digits = at;
        std::uint64_t magnitude = 0;
        // A negative number may reach 2^63, so "-9223372036854775808" parses while
        // "9223372036854775808" fails.
        const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
        while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
            auto digit = static_cast<std::uint64_t>(text_[at] - '0');
            // This tests magnitude*10+digit > limit without overflowing. For example, with
            // magnitude 922337203685477580 and digit 8, (INT64_MAX-8)/10 is 922337203685477579, so
            // the scan fails.
            if (magnitude > (limit - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
            ++at;
        }
        // A sign with no digits fails and consumes nothing.
        if (at == digits) return false;
        // The value is negated in unsigned arithmetic, so 2^63 becomes INT64_MIN without signed
        // overflow.
        out = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
        pos_ = at;
        return true;
    }

    // A decimal number (sign, digits, fraction, exponent); fails when it
    // overflows a double. *text receives the number as written.
    bool scanDecimal(double& out, std::string* text = nullptr) {
        std::size_t at = pos_;
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
        // Digits on both sides of the point are counted, so "." or "-." alone fails.
        std::size_t mantissa = 0;
        while (at < text_.size() && isDigit(text_[at])) ++at, ++mantissa;
        if (at < text_.size() && text_[at] == '.') {
            ++at;
            while (at < text_.size() && isDigit(text_[at])) ++at, ++mantissa;
        }
        if (mantissa == 0) return false;
        // An exponent is taken only when digits follow it, so "1e" scans as "1" and leaves "e"
        // unread.
        if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
            std::size_t exponent = at + 1;
            if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
            if (exponent < text_.size() && isDigit(text_[exponent])) {
                at = exponent;
                while (at < text_.size() && isDigit(text_[at])) ++at;
            }
        }
        // The number is copied into a std::string to give strtod a NUL-terminated string.
        std::string number(text_.substr(pos_, at - pos_));
        errno = 0;
        double value = std::strtod(number.c_str(), nullptr);
        // errno is reset just before strtod, so an ERANGE here comes from this conversion, and it
        // fails the scan just as an infinite result does.
        if (errno == ERANGE || !std::isfinite(value)) return false;
        out = value;
        pos_ = at;
        if (text) *text = std::move(number);
        return true;
    }

    // One or more characters of set.
    bool scanCharacters(std::string_view set, std::string* out = nullptr) {
        std::size_t at = pos_;
        while (at < text_.size() && set.find(text_[at]) != std::string_view::npos) ++at;
        if (at == pos_) return false;
        if (out) *out = std::string(text_.substr(pos_, at - pos_));
        pos_ = at;
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// The date of calendar fields in a zone; nothing when a field is out of
// range. Unset time fields count as 0.
std::optional<Date> dateOfFields(const GTLDateTime::DateComponents& c, const TimeZone& zone, double extraSeconds) {
    // Unset time fields count as 0, so an all-day value converts at midnight unless the caller
    // sets a time.
    auto orZero = [](std::int64_t v) { return v == kUndefined ? 0 : v; };
    std::int64_t hour = orZero(c.hour), minute = orZero(c.minute), second = orZero(c.second);
    if (!inRange(c.year, -kLargestYear, kLargestYear) || !inRange(c.month, 1, 12)) return std::nullopt;
    int year = static_cast<int>(c.year), month = static_cast<int>(c.month);
    // The day limit depends on year and month: February 2023 has 28 days, so day 29 is refused.
    if (!inRange(c.day, 1, Calendar::daysInMonth(year, month))) return std::nullopt;
    // Second 60 is a leap second; it reads as the next minute's first.
    if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 60)) return std::nullopt;
    Date date = Calendar::date(year, month, static_cast<int>(c.day), static_cast<int>(hour),
                               static_cast<int>(minute), static_cast<double>(second), zone);
    // The milliseconds are added after the calendar conversion because Calendar::date takes whole
    // fields.
    date.secondsSince1970 += extraSeconds;
    return date;
}

// The thousandths of a second a seconds text spells, cut after the third
// digit ("30.0029" -> 2). Taken from the digits themselves: in double
// precision 30.002 - 30 is 0.00199999..., which would lose a millisecond on
// every round trip.
std::int64_t millisecondsOf(std::string_view text, double seconds) {
    // For exponent text the fraction comes from the double, nudged by 1e-6 so that a value landing
    // just below a whole millisecond is not cut down.
    if (text.find_first_of("eE") != std::string_view::npos) {
        double fraction = seconds - std::trunc(seconds);
        return static_cast<std::int64_t>(fraction * 1000.0 + (fraction < 0 ? -1e-6 : 1e-6));
    }
    std::size_t point = text.find('.');
    if (point == std::string_view::npos) return 0;
    std::int64_t ms = 0;
    // Exactly three digits after the point are read, padded with '0': "30.5" gives 500 and
    // "30.0029" gives 2.
    for (std::size_t i = 1; i <= 3; ++i) {
        char c = point + i < text.size() ? text[point + i] : '0';
        ms = ms * 10 + (c - '0');
    }
    // The sign follows the text, so "-0.5" gives -500.
    return text.starts_with('-') ? -ms : ms;
}

std::uint64_t magnitude(std::int64_t v) {
    // This takes the magnitude in unsigned arithmetic, so INT64_MIN gives 2^63.
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// An unset component is written as 0.
std::int64_t written(std::int64_t v) { return v == kUndefined ? 0 : v; }

}  // namespace

const GTLClass& GTLDateTime::staticClass() {
    static const GTLClass cls("GTLDateTime", &GTLClass::NSObject());
    return cls;
}

// An object always comes back; after a failed scan step, the fields the scan did not reach keep
// their DateComponents defaults.
std::shared_ptr<GTLDateTime> GTLDateTime::dateTimeWithRFC3339String(std::string_view text) {
    auto dateTime = std::make_shared<GTLDateTime>();
    dateTime->setFromRFC3339String(text);
    return dateTime;
}

std::shared_ptr<GTLDateTime> GTLDateTime::dateTimeWithDate(Date date, std::optional<TimeZone> zone) {
    // The negated comparison also refuses NaN, since any comparison with NaN is false.
    if (!(std::fabs(date.secondsSince1970) <= kLargestSeconds)) return nullptr;
    auto dateTime = std::make_shared<GTLDateTime>();
    dateTime->setFromDate(date, std::move(zone));
    return dateTime;
}

std::shared_ptr<GTLDateTime> GTLDateTime::dateTimeForAllDayWithDate(Date date) {
    // The calendar fields come from the current zone, and then the time is dropped.
    auto dateTime = dateTimeWithDate(date);
    if (dateTime) dateTime->setHasTime(false);
    return dateTime;
}

std::shared_ptr<GTLDateTime> GTLDateTime::dateTimeWithDateComponents(const DateComponents& components) {
    // Fields without a zone are read in the current zone, but the result keeps no zone.
    auto date = dateOfFields(components, components.timeZone.value_or(TimeZone::current()), 0);
    if (!date) return nullptr;
    return dateTimeWithDate(*date, components.timeZone);
}

void GTLDateTime::setFromRFC3339String(std::string_view text) {
    DateComponents c;
    double seconds = -1.0;
    std::int64_t offsetHours = 0, offsetMinutes = 0;
    std::string designator, secondsText;

    Scanner scan(text);
    // Each step needs the one before it; the first that fails ends the scan.
    bool scanned = scan.scanInteger(c.year) && scan.scanCharacters("-") && scan.scanInteger(c.month) &&
                   scan.scanCharacters("-") && scan.scanInteger(c.day) && scan.scanCharacters("Tt ") &&
                   scan.scanInteger(c.hour) && scan.scanCharacters(":") && scan.scanInteger(c.minute) &&
                   scan.scanCharacters(":") && scan.scanDecimal(seconds, &secondsText) &&
                   // A whole second beyond 64 bits is too large for its field.
                   std::fabs(seconds) < 9.2e18;
    std::int64_t milliseconds = 0;
    if (scanned) {
        // The whole seconds are truncated toward zero, so 30.5 gives 30.
        c.second = static_cast<std::int64_t>(seconds);
        milliseconds = millisecondsOf(secondsText, seconds);
        // The offset is optional: a designator, then hours, then ":" and minutes; "+05:30" gives 5
        // and 30, while for "Z" the hours scan fails harmlessly.
        if (scan.scanCharacters("+-zZ", &designator) && scan.scanInteger(offsetHours) && scan.scanCharacters(":"))
            scan.scanInteger(offsetMinutes);
    }

    components_ = c;
    milliseconds_ = milliseconds;
    timeZone_.reset();
    universalTime_ = false;
    // The designator is compared without regard to case, so a lowercase "z" also means UTC.
    if (platform::equalsIgnoringASCIICase(designator, "Z")) {
        universalTime_ = true;
        offsetSeconds_ = 0;
    } else if (designator.empty()) {
        offsetSeconds_ = kUndefined;
    } else {
        std::int64_t hoursPart = 0, offset = 0;
        // The offset parts are multiplied and added with overflow checks; "+05:30" gives 18000 +
        // 1800 = 19800. A result equal to kUndefined or INT64_MIN is treated as unknown, because
        // the first is the sentinel and the second cannot be negated.
        if (__builtin_mul_overflow(offsetHours, 3600, &hoursPart) ||
            __builtin_mul_overflow(offsetMinutes, 60, &offset) ||
            __builtin_add_overflow(hoursPart, offset, &offset) || offset == kUndefined ||
            offset == std::numeric_limits<std::int64_t>::min()) {
            offsetSeconds_ = kUndefined;
        } else if (designator == "-") {
            // "-00:00" reads as an unknown offset, which matches what RFC3339String writes for an
            // unknown one.
            offsetSeconds_ = offset == 0 ? kUndefined : -offset;
        } else {
            offsetSeconds_ = offset;
        }
    }
}

void GTLDateTime::setFromDate(Date date, std::optional<TimeZone> zone) {
    // Everything is reset first, so an out-of-range date leaves empty fields but still keeps the
    // given zone.
    components_ = DateComponents{};
    milliseconds_ = 0;
    offsetSeconds_ = kUndefined;
    universalTime_ = false;
    timeZone_ = zone;
    if (!(std::fabs(date.secondsSince1970) <= kLargestSeconds)) return;

    platform::DateComponents fields = Calendar::components(date, zone.value_or(TimeZone::current()));
    components_.year = fields.year;
    components_.month = fields.month;
    components_.day = fields.day;
    components_.hour = fields.hour;
    components_.minute = fields.minute;
    components_.second = fields.second;
    // The fraction of the second the calendar split off (0 <= f < 1, also
    // before 1970).
    milliseconds_ = static_cast<std::int64_t>(fields.fraction * 1000.0);
    if (zone) {
        offsetSeconds_ = fields.offsetSeconds;
        // A zone that has offset 0 but is not UTC keeps the UTC flag off and is written as
        // "+00:00".
        universalTime_ = offsetSeconds_ == 0 && zone->isUTC();
    }
}

std::string GTLDateTime::RFC3339String() const {
    std::string time;
    if (hasTime()) {
        std::string zone;
        if (universalTime_) {
            zone = "Z";
        } else if (offsetSeconds_ == kUndefined) {
            zone = "-00:00";
        } else {
            std::uint64_t m = magnitude(offsetSeconds_);
            // For example, an offset of -19800 gives "-05:30"; the hours are taken modulo 24.
            zone = fmt::format("{}{:02}:{:02}", offsetSeconds_ < 0 ? "-" : "+", m / 3600 % 24, m / 60 % 60);
        }
        // Zero or negative milliseconds are left out, and 5 is written as ".005".
        std::string fraction = milliseconds_ > 0 ? fmt::format(".{:03}", milliseconds_) : std::string();
        time = fmt::format("T{:02}:{:02}:{:02}{}{}", written(components_.hour), written(components_.minute),
                           written(components_.second), fraction, zone);
    }
    // The year is padded to four digits, so 99 is written as "0099".
    return fmt::format("{:04}-{:02}-{:02}{}", written(components_.year), written(components_.month),
                       written(components_.day), time);
}

std::optional<Date> GTLDateTime::date() const {
    if (!hasTime()) {
        DateComponents noon = components_;
        noon.hour = 12;
        noon.minute = 0;
        noon.second = 0;
        return dateOfFields(noon, TimeZone::utc(), 0);
    }
    // An offset no zone can stand for has no date.
    if (!timeZone_ && !universalTime_ && offsetSeconds_ != kUndefined &&
        !inRange(offsetSeconds_, INT_MIN, INT_MAX))
        return std::nullopt;
    // Only positive milliseconds are added to the date.
    double extra = milliseconds_ > 0 ? static_cast<double>(milliseconds_) / 1000.0 : 0;
    return dateOfFields(components_, calendarTimeZone(), extra);
}

platform::TimeZone GTLDateTime::calendarTimeZone() const { return timeZone().value_or(TimeZone::current()); }

std::optional<TimeZone> GTLDateTime::timeZone() const {
    // An explicit zone comes first, then the UTC flag, then a fixed zone built from the offset.
    if (timeZone_) return timeZone_;
    if (universalTime_) return TimeZone::utc();
    if (offsetSeconds_ != kUndefined && inRange(offsetSeconds_, INT_MIN, INT_MAX))
        return TimeZone::fixed(static_cast<int>(offsetSeconds_));
    return std::nullopt;
}

void GTLDateTime::setTimeZone(std::optional<TimeZone> zone) {
    // The zone is stored before date() is called, so the fields are read in the new zone when its
    // offset is worked out; with no date, the current time is used.
    timeZone_ = zone;
    if (!zone) {
        offsetSeconds_ = kUndefined;
        return;
    }
    offsetSeconds_ = zone->offsetAt(date().value_or(Date::now()));
}

bool GTLDateTime::hasTime() const {
    // Seconds do not count: a value with hour and minute set has a time even if its second is
    // unset.
    return components_.hour != kUndefined && components_.minute != kUndefined;
}

void GTLDateTime::setHasTime(bool hasTime) {
    if (hasTime == this->hasTime()) return;
    // Turning the time on sets it to 00:00:00; turning it off also drops the offset, the UTC flag
    // and the zone.
    std::int64_t field = hasTime ? 0 : kUndefined;
    components_.hour = field;
    components_.minute = field;
    components_.second = field;
    milliseconds_ = 0;
    offsetSeconds_ = kUndefined;
    universalTime_ = false;
    if (!hasTime) timeZone_.reset();
}

bool GTLDateTime::doesDateComponentsEqualDateComponents(const DateComponents& a, const DateComponents& b) {
    // Only the six calendar fields are compared; isEqual also compares the zone, offset, UTC flag
    // and milliseconds.
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

bool GTLDateTime::isEqual(const GTLDateTime* other) const {
    if (other == this) return true;
    if (!other) return false;
    // timeZone() is the derived zone, so an explicit fixed zone and an offset that only implies it
    // can compare equal here, while the raw offsets are still compared next.
    return doesDateComponentsEqualDateComponents(components_, other->components_) &&
           timeZone() == other->timeZone() && offsetSeconds_ == other->offsetSeconds_ &&
           universalTime_ == other->universalTime_ && milliseconds_ == other->milliseconds_;
}

std::string GTLDateTime::description() const {
    return fmt::format("GTLDateTime {}: {{{}}}", static_cast<const void*>(this), RFC3339String());
}
