#pragma once

// The proleptic Gregorian calendar: a Date split into wall-clock fields in a
// time zone, and wall-clock fields turned back into a Date.

#include <cstdint>

#include "TimeZone.h"
#include "Value.h"

namespace platform {

struct DateComponents {
    int year = 1970;
    int month = 1;       // 1 ... 12
    int day = 1;         // 1 ... 31
    int hour = 0;        // 0 ... 23
    int minute = 0;
    int second = 0;
    double fraction = 0; // of the second, 0 <= fraction < 1
    int weekday = 5;     // 1 Sunday ... 7 Saturday
    int dayOfYear = 1;   // 1 ... 366
    int offsetSeconds = 0;  // the zone's offset from UTC at that moment
};

struct CivilDay {
    int year;
    int month;
    int day;
    friend bool operator==(const CivilDay&, const CivilDay&) = default;
};

class Calendar {
public:
    static bool isLeapYear(int year);
    static int daysInYear(int year);
    // 0 for a month outside 1 ... 12.
    static int daysInMonth(int year, int month);

    // Days since 1970-01-01 of a day (fields must be in range) and back.
    static std::int64_t daysFromCivil(int year, int month, int day);
    static CivilDay civilFromDays(std::int64_t days);

    // The wall-clock fields of a date in a zone.
    static DateComponents components(Date date, const TimeZone& zone);

    // The date of a wall-clock time in a zone. Fields out of range carry
    // over as on a calendar: month 0 is December of the year before, day 0
    // the last day of the month before, hour 24 the next day's midnight. A
    // local time that a daylight-saving change skips is read with the offset
    // in force before the change; one that occurs twice gives one of them.
    static Date date(int year, int month, int day, int hour, int minute, double second, const TimeZone& zone);
};

}  // namespace platform
