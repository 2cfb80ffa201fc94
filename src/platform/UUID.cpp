/*
 * Makes random version 4 UUIDs from the random source and converts between the 16 bytes and the
 * canonical text through libuuid.
 */
#include "UUID.h"

#include <uuid/uuid.h>

#include "Random.h"

namespace platform {

UUID UUID::random() {
    Bytes bytes;
    Random::fill(bytes);
    // Version and variant bits overwrite the random bits, as RFC 4122 lays them out.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string terminated(text);  // uuid_parse reads a C string
    Bytes bytes;
    if (uuid_parse(terminated.c_str(), bytes.data()) != 0) return std::nullopt;
    return UUID(bytes);
}

std::string UUID::string() const {
    // 36 characters and the terminating NUL that uuid_unparse_upper writes.
    char text[37];
    uuid_unparse_upper(bytes_.data(), text);
    return std::string(text, 36);
}

}  // namespace platform
