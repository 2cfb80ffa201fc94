#pragma once

// Analytics timestamps: milliseconds since 1970 on the Clock (floor of
// seconds x 1000), so that tests on manual time get known values.

#include <cstdint>

class CLSAnalyticsTimestampGenerator {
public:
    virtual ~CLSAnalyticsTimestampGenerator() = default;
    virtual std::uint64_t generateAnalyticsTimestamp();
};
