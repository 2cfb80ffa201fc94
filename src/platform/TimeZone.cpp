/*
 * Answers offsets and short names for fixed zones from the stored offset. For the local zone it
 * asks the C library for the date's local-time fields. current() returns a test override, under a
 * mutex, or else the local zone.
 */
#include "TimeZone.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

// Guards currentOverride, since setCurrentForTesting and current() may run on different threads.
std::mutex currentMutex;
std::optional<TimeZone> currentOverride;

// The C library's local-time fields for a date, TZ read again first.
std::tm localFields(Date date) {
    ::tzset();
    // Floor rather than truncation, so a date of -0.5 falls in second -1, the second that contains
    // it.
    std::time_t t = static_cast<std::time_t>(std::floor(date.secondsSince1970));
    std::tm fields{};
    ::localtime_r(&t, &fields);
    return fields;
}

}  // namespace

TimeZone TimeZone::utc() { return TimeZone(Kind::Fixed, 0); }

TimeZone TimeZone::fixed(int offsetSeconds) { return TimeZone(Kind::Fixed, offsetSeconds); }

TimeZone TimeZone::local() { return TimeZone(Kind::Local, 0); }

TimeZone TimeZone::current() {
    std::lock_guard lock(currentMutex);
    return currentOverride.value_or(local());
}

void TimeZone::setCurrentForTesting(std::optional<TimeZone> zone) {
    std::lock_guard lock(currentMutex);
    currentOverride = zone;
}

std::optional<int> TimeZone::fixedOffset() const {
    if (kind_ == Kind::Local) return std::nullopt;
    return offset_;
}

int TimeZone::offsetAt(Date date) const {
    if (kind_ == Kind::Fixed) return offset_;
    // tm_gmtoff includes any daylight saving in effect at that date.
    return static_cast<int>(localFields(date).tm_gmtoff);
}

std::string TimeZone::abbreviationAt(Date date) const {
    if (kind_ == Kind::Local) {
        std::tm fields = localFields(date);
        // A missing or empty abbreviation falls through to the GMT form built from the offset.
        if (fields.tm_zone && *fields.tm_zone) return fields.tm_zone;
    }
    int offset = offsetAt(date);
    if (offset == 0) return "GMT";
    int magnitude = std::abs(offset);
    int hours = magnitude / 3600;
    // Example: offset -30600 gives magnitude 30600, hours 8 and minutes 30, so "GMT-8:30"; 19800
    // gives "GMT+5:30". Leftover seconds are dropped.
    int minutes = magnitude / 60 % 60;
    char sign = offset < 0 ? '-' : '+';
    return minutes ? fmt::format("GMT{}{}:{:02}", sign, hours, minutes) : fmt::format("GMT{}{}", sign, hours);
}

}  // namespace platform
