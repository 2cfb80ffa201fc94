#pragma once

// The value type of every date or date-time field of the API (a file's
// modification date): reads and writes the RFC 3339 text that the JSON
// carries, keeps the calendar fields as the server wrote them (the zone
// offset, whether the text said "Z"), and turns into an absolute date on
// demand. A value may be date-only (no time of day), as the API writes
// all-day dates.
//
// Reading is a strict scan in order, skipping nothing: year "-" month "-"
// day, then "T", "t" or a blank, hour ":" minute ":" seconds (with a
// fraction), then "Z", "z", "+" or "-" with hours ":" minutes. The first part
// that is missing ends the scan and leaves the rest unset, so "2012-01-31"
// is a date-only value and "2012-01-31T10:20Z" has no seconds and no zone. A
// number too large for its field also ends the scan. "-00:00" means "offset
// unknown" (written back as such), "+00:00" an offset of 0 that is not UTC.
// The milliseconds are the first three digits of the fraction, so a value
// read and written back keeps its text.
//
// date() answers nothing for fields out of range (month 13, 31 February,
// hour 24), so any text read is safe to ask for its date.
//
// Copying a date-time shares it (copy() returns the same object); a value
// is used by one thread at a time.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TimeZone.h"
#include "platform/Value.h"

class GTLClass;

class GTLDateTime : public std::enable_shared_from_this<GTLDateTime> {
public:
    static constexpr std::string_view kClassName = "GTLDateTime";
    static const GTLClass& staticClass();

    // A component that is not set.
    static constexpr std::int64_t kUndefined = std::numeric_limits<std::int64_t>::max();

    // The calendar fields, each kUndefined when not set, and (for values made
    // from components) the zone they are meant in.
    struct DateComponents {
        std::int64_t year = kUndefined;
        std::int64_t month = kUndefined;
        std::int64_t day = kUndefined;
        std::int64_t hour = kUndefined;
        std::int64_t minute = kUndefined;
        std::int64_t second = kUndefined;
        std::optional<platform::TimeZone> timeZone;
    };

    GTLDateTime() = default;

    static std::shared_ptr<GTLDateTime> dateTimeWithRFC3339String(std::string_view text);
    // The date in zone (without a zone: in the device's zone, offset unknown).
    // Nothing for a date beyond a million years either way.
    static std::shared_ptr<GTLDateTime> dateTimeWithDate(platform::Date date,
                                                         std::optional<platform::TimeZone> zone = std::nullopt);
    // The day of date in the device's zone, without a time of day.
    static std::shared_ptr<GTLDateTime> dateTimeForAllDayWithDate(platform::Date date);
    // The components read as a date in their own zone (else the device's;
    // unset time fields count as 0). Nothing when the day is not set or out
    // of range.
    static std::shared_ptr<GTLDateTime> dateTimeWithDateComponents(const DateComponents& components);

    void setFromRFC3339String(std::string_view text);
    void setFromDate(platform::Date date, std::optional<platform::TimeZone> zone);

    // "2012-01-31T10:20:30.250Z", "2012-01-31T10:20:30-08:00", "2012-01-31".
    std::string RFC3339String() const;
    std::string stringValue() const { return RFC3339String(); }

    // The absolute date: a date-only value is noon UTC of its day; else the
    // fields in the value's zone, milliseconds added. Nothing when a field is
    // out of range or the day is not set.
    std::optional<platform::Date> date() const;
    // The zone the value's calendar works in: timeZone(), else the device's.
    platform::TimeZone calendarTimeZone() const;

    // The explicit zone; else UTC for a "Z" value; else a fixed zone of the
    // offset; else none.
    std::optional<platform::TimeZone> timeZone() const;
    // Sets the explicit zone and takes its offset at the value's date.
    void setTimeZone(std::optional<platform::TimeZone> zone);

    // True when both hour and minute are set. Setting it on a date-only
    // value gives midnight with an unknown offset; clearing it drops the time
    // of day, the offset and the zone.
    bool hasTime() const;
    void setHasTime(bool hasTime);

    const DateComponents& dateComponents() const { return components_; }
    void setDateComponents(DateComponents components) { components_ = std::move(components); }
    std::int64_t milliseconds() const { return milliseconds_; }
    void setMilliseconds(std::int64_t milliseconds) { milliseconds_ = milliseconds; }
    // Seconds east of UTC; kUndefined when unknown.
    std::int64_t offsetSeconds() const { return offsetSeconds_; }
    void setOffsetSeconds(std::int64_t offsetSeconds) { offsetSeconds_ = offsetSeconds; }
    bool isUniversalTime() const { return universalTime_; }
    void setUniversalTime(bool universal) { universalTime_ = universal; }

    bool isEqual(const GTLDateTime* other) const;
    static bool doesDateComponentsEqualDateComponents(const DateComponents& a, const DateComponents& b);

    // The same object.
    std::shared_ptr<GTLDateTime> copy() { return shared_from_this(); }
    // "GTLDateTime 0x...: {2012-01-31T10:20:30Z}"
    std::string description() const;

private:
    DateComponents components_;
    std::int64_t milliseconds_ = 0;
    std::int64_t offsetSeconds_ = kUndefined;
    bool universalTime_ = false;
    std::optional<platform::TimeZone> timeZone_;
};
