#pragma once

// The first line of every analytics log file: the event "metadata" whose
// payload is the session's metadata as JSON (CLSAnalyticsMetadataController).

#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"

class CLSAnalyticsMetadataEvent : public CLSEventLogEvent {
public:
    static constexpr std::string_view kKey = "metadata";

    CLSAnalyticsMetadataEvent(std::int64_t priority, std::uint64_t timestamp, platform::Data metadataJSONData)
        : CLSEventLogEvent(priority, timestamp, std::string(kKey), std::move(metadataJSONData)) {}

    const platform::Data& metadataJSONData() const { return *payload(); }
};
