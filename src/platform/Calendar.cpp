#include "Calendar.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"

namespace platform {

Date Date::now() { return Date{Clock::now()}; }

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

bool Calendar::isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int Calendar::daysInYear(int year) { return isLeapYear(year) ? 366 : 365; }

int Calendar::daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from civil and back count in 400-year eras of 146097 days, with the
// year starting on 1 March so that the leap day falls at its end.
std::int64_t Calendar::daysFromCivil(int year, int month, int day) {
    std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    std::int64_t era = floorDiv(y, 400);
    std::int64_t yearOfEra = y - era * 400;
    std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilDay Calendar::civilFromDays(std::int64_t days) {
    days += 719468;
    std::int64_t era = floorDiv(days, 146097);
    std::int64_t dayOfEra = days - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

DateComponents Calendar::components(Date date, const TimeZone& zone) {
    DateComponents c;
    double whole = std::floor(date.secondsSince1970);
    c.fraction = date.secondsSince1970 - whole;
    if (c.fraction >= 1) c.fraction = 0;  // guards rounding at huge magnitudes
    c.offsetSeconds = zone.offsetAt(date);
    auto seconds = static_cast<std::int64_t>(whole) + c.offsetSeconds;
    std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    CivilDay civil = civilFromDays(days);
    c.year = civil.year;
    c.month = civil.month;
    c.day = civil.day;
    c.hour = static_cast<int>(secondOfDay / 3600);
    c.minute = static_cast<int>(secondOfDay / 60 % 60);
    c.second = static_cast<int>(secondOfDay % 60);
    // 1970-01-01 was a Thursday (weekday 5).
    c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;
    c.dayOfYear = static_cast<int>(days - daysFromCivil(civil.year, 1, 1)) + 1;
    return c;
}

Date Calendar::date(int year, int month, int day, int hour, int minute, double second, const TimeZone& zone) {
    std::int64_t months = static_cast<std::int64_t>(month) - 1;
    std::int64_t y = year + floorDiv(months, 12);
    int m = static_cast<int>(months - floorDiv(months, 12) * 12) + 1;
    std::int64_t days = daysFromCivil(static_cast<int>(y), m, 1) + (static_cast<std::int64_t>(day) - 1);
    double wall = static_cast<double>(days * kSecondsPerDay + static_cast<std::int64_t>(hour) * 3600 +
                                      static_cast<std::int64_t>(minute) * 60) +
                  second;
    if (auto fixed = zone.fixedOffset()) return Date{wall - *fixed};

    // Local zone: guess with the offset at the wall time read as UTC, then
    // correct with the offset found at the guess.
    int first = zone.offsetAt(Date{wall - zone.offsetAt(Date{wall})});
    double guess = wall - first;
    int second_ = zone.offsetAt(Date{guess});
    if (second_ == first) return Date{guess};
    // A skipped wall time: read it with the offset before the change, the
    // smaller one (clocks jump forward).
    return Date{wall - std::min(first, second_)};
}

}  // namespace platform
