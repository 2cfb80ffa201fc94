/*
 * Turns analytics events into their stored line and turns a log file's bytes back into events.
 * appendEventData builds the line into a caller's buffer, and eventData wraps it in a fresh one.
 * eventsFromData walks the bytes one line at a time, taking each payload as raw bytes by its
 * length field, and gives nothing for the whole data at the first malformed line, so a partial
 * list is never returned. Equality and hash both use all four fields.
 */
#include "CLSEventLogEvent.h"

#include <charconv>
#include <functional>
#include <string_view>

CLSEventLogEvent::CLSEventLogEvent(std::int64_t priority, std::uint64_t timestamp, std::string key,
                                   std::optional<platform::Data> payload)
    : priority_(priority), timestamp_(timestamp), key_(std::move(key)), payload_(std::move(payload)) {}

namespace {

template <typename Number>
void appendNumber(platform::Data& out, Number n) {
    // 24 chars holds any 64-bit decimal (at most 20 digits, or 19 and a '-'), so to_chars always
    // has room for the types passed here.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.insert(out.end(), digits, end);
}

}  // namespace

void CLSEventLogEvent::appendEventData(platform::Data& out) const {
    // The timestamp is written as a signed number, as the format has it.
    appendNumber(out, static_cast<std::int64_t>(timestamp_));
    out.push_back('\t');
    out.insert(out.end(), key_.begin(), key_.end());
    if (payload_) {
        out.push_back('\t');
        // The length counts bytes, e.g. timestamp 1700, key "k" and payload "a\tb" give
        // "1700\tk\t3\ta\tb\n", and a reader takes exactly 3 bytes after the third tab even though
        // one of them is a tab.
        appendNumber(out, static_cast<std::uint64_t>(payload_->size()));
        out.push_back('\t');
        out.insert(out.end(), payload_->begin(), payload_->end());
    }
    out.push_back('\n');
}

platform::Data CLSEventLogEvent::eventData() const {
    platform::Data out;
    // The reservation is only a size hint; insert grows the buffer when the numbers and separators
    // need more than 32 bytes.
    out.reserve(32 + key_.size() + (payload_ ? payload_->size() : 0));
    appendEventData(out);
    return out;
}

bool operator==(const CLSEventLogEvent& a, const CLSEventLogEvent& b) {
    // A missing payload and an empty payload are unequal, since std::optional compares engagement
    // first.
    return a.priority_ == b.priority_ && a.timestamp_ == b.timestamp_ && a.key_ == b.key_ && a.payload_ == b.payload_;
}

std::size_t CLSEventLogEvent::hash() const {
    const std::size_t keyHash = std::hash<std::string>{}(key_);
    const std::size_t payloadHash =
        payload_ ? std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(payload_->data()),
                                                                  payload_->size()))
                 : 0;
    // Each field gets its own multiplier, so swapping equal-sized values between fields tends to
    // change the hash; a missing payload adds 0.
    return static_cast<std::size_t>(priority_) + 2 * static_cast<std::size_t>(timestamp_) + 4 * keyHash +
           8 * payloadHash;
}

std::optional<std::vector<CLSEventLogEvent>> CLSEventLogEvent::eventsFromData(std::span<const std::uint8_t> bytes,
                                                                              std::int64_t priority) {
    std::vector<CLSEventLogEvent> events;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    // Each pass consumes one whole line, and p lands exactly on end after a final newline; empty
    // bytes give an empty list, not nothing.
    while (p < end) {
        // Timestamp.
        std::int64_t timestamp = 0;
        auto [afterTime, ec] = std::from_chars(p, end, timestamp);
        // No digits, or no tab right after the number, rejects the whole data.
        if (ec != std::errc() || afterTime == end || *afterTime != '\t') return std::nullopt;
        // Key: up to a tab (a payload follows) or the newline.
        const char* keyStart = afterTime + 1;
        const char* q = keyStart;
        while (q < end && *q != '\t' && *q != '\n') ++q;
        // A last line with no newline (for example a cut-short write) makes the whole result
        // nothing.
        if (q == end) return std::nullopt;
        std::string key(keyStart, q);
        std::optional<platform::Data> payload;
        if (*q == '\t') {
            std::uint64_t length = 0;
            auto [afterLength, lec] = std::from_chars(q + 1, end, length);
            if (lec != std::errc() || afterLength == end || *afterLength != '\t') return std::nullopt;
            const char* data = afterLength + 1;
            // The payload and its newline must both fit, e.g. "1\tk\t3\tab\n" leaves 3 bytes after
            // the length's tab, fewer than 3 + 1, so it is rejected.
            if (static_cast<std::uint64_t>(end - data) < length + 1) return std::nullopt;
            payload.emplace(data, data + length);
            q = data + length;
            // The byte right after the payload must end the line; a length that is too short is
            // caught here.
            if (*q != '\n') return std::nullopt;
        }
        // The priority is not stored in the line, so every event gets the one the caller passes.
        events.emplace_back(priority, static_cast<std::uint64_t>(timestamp), std::move(key), std::move(payload));
        p = q + 1;
    }
    return events;
}
