#pragma once

// One analytics event as it is stored: a priority (0 high, 1 medium, 2 low;
// it chooses the log file, it is not written), a timestamp in milliseconds
// since 1970, a key and an optional payload of any bytes.
//
// Its line (eventData) is: the timestamp in decimal, a tab, the key, and
// only when a payload exists a tab, the payload's length in bytes, a tab
// and the payload unchanged; then a newline. The length field lets a reader
// step over payloads that hold tabs or newlines (eventsFromData does).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"

class CLSEventLogEvent {
public:
    CLSEventLogEvent(std::int64_t priority, std::uint64_t timestamp, std::string key,
                     std::optional<platform::Data> payload = std::nullopt);
    virtual ~CLSEventLogEvent() = default;

    std::int64_t priority() const { return priority_; }
    std::uint64_t timestamp() const { return timestamp_; }
    const std::string& key() const { return key_; }
    const std::optional<platform::Data>& payload() const { return payload_; }

    // The event's line.
    platform::Data eventData() const;
    // Appends the line to `out` (the log file's write path: no extra copy).
    void appendEventData(platform::Data& out) const;

    // Equal: same priority, timestamp and key, and both payloads missing or
    // equal. hash = priority + 2 timestamp + 4 hash(key) + 8 hash(payload).
    friend bool operator==(const CLSEventLogEvent& a, const CLSEventLogEvent& b);
    std::size_t hash() const;

    // The events of a log file's bytes, every one with the given priority
    // (the file's); nothing when the bytes are not a sequence of lines.
    static std::optional<std::vector<CLSEventLogEvent>> eventsFromData(std::span<const std::uint8_t> bytes,
                                                                       std::int64_t priority);

private:
    std::int64_t priority_;
    std::uint64_t timestamp_;
    std::string key_;
    std::optional<platform::Data> payload_;
};
