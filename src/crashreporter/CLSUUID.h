#pragma once

// The session identifier that names a run's crash record and reports: 16
// bytes made of the time (whole seconds since 1970, then milliseconds), a
// process-wide sequence number, the process id and the first six bytes of a
// segment (the start passes the SHA-1 text of the installation id), each
// big-endian. Its text is "%08X%04X-%04X-%04X-%08X%04X" of those fields, 35
// upper-case characters.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class CLSUUID {
public:
    // initWithSegmentData: / generateWithSegmentData:. Nothing when the
    // segment is shorter than six bytes or the clock reads 1970 or before.
    static std::optional<CLSUUID> generateWithSegmentData(std::span<const std::uint8_t> segment);

    const std::array<std::uint8_t, 16>& data() const { return data_; }
    std::string stringValue() const;
    std::string description() const { return stringValue(); }

private:
    std::array<std::uint8_t, 16> data_{};
};
