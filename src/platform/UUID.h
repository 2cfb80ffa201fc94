#pragma once

// UUIDs (RFC 4122). New ones are random (version 4) from the random-source
// seam, so tests that install a seeded source get the same UUIDs each run.
// Text is the canonical 36-character form, 8-4-4-4-12 hexadecimal digits
// joined by "-", written in upper case as the platform writes it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random UUID (version 4, RFC 4122 variant).
    static UUID random();
    // The canonical text in either case; none for anything else (no braces,
    // no "urn:uuid:", no missing hyphens).
    static std::optional<UUID> parse(std::string_view text);
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string string() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes bytes_;
};

}  // namespace platform
