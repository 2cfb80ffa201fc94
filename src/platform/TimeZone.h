#pragma once

// Time zones: UTC, a fixed offset from UTC, or the local zone of the process.
//
// The local zone is the C library's: the TZ environment variable (a zone name
// such as "Europe/Berlin", or a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0"),
// else /etc/localtime. It is read again at every use, so a change of TZ
// takes effect at once.
//
// current() is the zone screens format dates in: the local zone, unless a
// test has put another one in its place (TimeZoneScope).

#include <optional>
#include <string>

#include "Value.h"

namespace platform {

class TimeZone {
public:
    static TimeZone utc();
    // offsetSeconds east of UTC (+3600 for UTC+01:00).
    static TimeZone fixed(int offsetSeconds);
    static TimeZone local();
    static TimeZone current();

    // Test seam: the zone current() answers (none: back to the local zone).
    static void setCurrentForTesting(std::optional<TimeZone> zone);

    bool isUTC() const { return kind_ == Kind::Fixed && offset_ == 0; }
    bool isLocal() const { return kind_ == Kind::Local; }
    // The offset of a fixed zone (0 for UTC); none for the local zone.
    std::optional<int> fixedOffset() const;

    // Seconds east of UTC in effect at the date.
    int offsetAt(Date date) const;
    // The short name in effect at the date: "GMT" for UTC, "GMT+5:30" or
    // "GMT-8" for a fixed offset, the C library's abbreviation ("CET",
    // "EDT") for the local zone.
    std::string abbreviationAt(Date date) const;

    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    enum class Kind { Fixed, Local };
    TimeZone(Kind kind, int offset) : kind_(kind), offset_(offset) {}
    Kind kind_;
    int offset_;
};

// Puts a zone in place of current() for the life of the object (tests).
class TimeZoneScope {
public:
    explicit TimeZoneScope(TimeZone zone) { TimeZone::setCurrentForTesting(zone); }
    ~TimeZoneScope() { TimeZone::setCurrentForTesting(std::nullopt); }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;
};

}  // namespace platform
