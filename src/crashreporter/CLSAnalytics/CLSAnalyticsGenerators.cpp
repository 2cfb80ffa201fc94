/*
 * Produces fresh identifiers from random UUID text, and millisecond timestamps from the platform
 * Clock. All three methods are virtual, so tests can substitute fixed values.
 */
#include <cmath>

#include "CLSAnalyticsIdentifierGenerator.h"
#include "CLSAnalyticsTimestampGenerator.h"
#include "platform/Clock.h"
#include "platform/UUID.h"

std::string CLSAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() {
    return platform::UUID::random().string();
}

std::string CLSAnalyticsIdentifierGenerator::generateEventIdentifier() { return platform::UUID::random().string(); }

std::uint64_t CLSAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
    // Floors the product, so a clock reading of 1.2345 s gives 1234 ms. A result that is zero or
    // negative, or not a number, fails the comparison and becomes 0.
    const double milliseconds = std::floor(platform::Clock::now() * 1000.0);
    return milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
}
