/*
 * Thin wrappers pass digests, hex and Base64 encoding through to the platform library. Only Base64
 * decoding is done here: four alphabet characters are packed into a 24-bit group that yields three
 * bytes, and the first "=" flushes a partial group and ends the input.
 */
#include "DDData.h"

#include <array>

#include "platform/Base64.h"
#include "platform/Digest.h"

namespace DDData {


platform::Data md5Digest(Bytes bytes) { return platform::Digest::md5(bytes); }
platform::Data md5Digest(std::string_view text) { return platform::Digest::md5(text); }
platform::Data sha1Digest(Bytes bytes) { return platform::Digest::sha1(bytes); }
platform::Data sha1Digest(std::string_view text) { return platform::Digest::sha1(text); }

std::string hexStringValue(Bytes bytes) { return platform::hexString(bytes); }

std::string base64Encoded(Bytes bytes) { return platform::base64Encode(bytes); }

std::string base64Encoded(std::string_view text) {
    return base64Encoded(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

platform::Data base64Decoded(std::string_view text) {
    platform::Data out;
    // Capacity for three bytes per four characters; skipped characters only make it larger than
    // needed.
    out.reserve(text.size() / 4 * 3);
    std::array<std::uint32_t, 4> pending{};
    std::size_t count = 0;
    for (char c : text) {
        if (c == '=') {
            const std::uint32_t group =
                (pending[0] << 18) | (pending[1] << 12) | (pending[2] << 6) | pending[3];
            // With three pending values a, b and c, the group is a<<18 | b<<12 | c<<6. Its top two
            // bytes are emitted, and the low byte, made only of the empty fourth slot, is not. A
            // single pending value still gives one byte.
            if (count == 1 || count == 2) {
                out.push_back(static_cast<std::uint8_t>(group >> 16));
            } else if (count == 3) {
                out.push_back(static_cast<std::uint8_t>(group >> 16));
                out.push_back(static_cast<std::uint8_t>(group >> 8));
            }
            return out;
        }
        const int v = platform::base64DigitValue(c);
        if (v < 0) continue;
        pending[count++] = static_cast<std::uint32_t>(v);
        if (count == 4) {
            const std::uint32_t group =
                (pending[0] << 18) | (pending[1] << 12) | (pending[2] << 6) | pending[3];
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            // Clearing the slots keeps a later partial group's unused slots at zero, since its
            // first byte also takes the top bits of the second slot.
            pending = {};
            count = 0;
        }
    }
    return out;
}

}  // namespace DDData
