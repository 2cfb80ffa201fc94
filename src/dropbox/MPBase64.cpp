/*
 * Base64 with fixed 72-character lines: encoding goes through platform::base64Encode, while
 * decoding is done here digit by digit. The size functions are upper bounds, so the string and
 * Data wrappers allocate first and then shrink to the count the routine writes back through
 * *capacity.
 */
#include "MPBase64.h"

#include <algorithm>

#include "platform/Base64.h"

namespace {

constexpr std::size_t kLineLength = 72;

}  // namespace

// For example, 10 characters give 3 × 3 = 9 bytes of room, enough for the 7 bytes they can hold.
std::size_t MPBase64EstimateDecodedSize(std::size_t inputLength) { return 3 * ((inputLength + 3) / 4); }

std::size_t MPBase64EncodedSize(std::size_t inputLength) {
    // For example, 54 bytes give N = 72 and a total of 74; 108 bytes give N = 144 and a total of
    // 148.
    const std::size_t n = 4 * ((inputLength + 2) / 3);
    return n + 2 * (n / kLineLength);
}

bool MPBase64Encode(const std::uint8_t* input, std::size_t length, char* output, std::size_t* capacity) {
    const std::size_t needed = MPBase64EncodedSize(length);
    if (capacity == nullptr || *capacity < needed) return false;
    std::string text = platform::base64Encode(std::span<const std::uint8_t>(input, length), kLineLength);
    // A final line of exactly 72 characters ends with its line break too.
    if (!text.empty() && (4 * ((length + 2) / 3)) % kLineLength == 0) text += "\r\n";
    std::copy(text.begin(), text.end(), output);
    *capacity = text.size();
    return true;
}

bool MPBase64Decode(const char* input, std::size_t length, std::uint8_t* output, std::size_t* capacity) {
    if (capacity == nullptr || *capacity < MPBase64EstimateDecodedSize(length)) return false;
    std::size_t out = 0;
    std::uint32_t group = 0;
    int count = 0;
    // Decoding stops at the first "=", so nothing after padding is read.
    for (std::size_t i = 0; i < length && input[i] != '='; ++i) {
        const int v = platform::base64DigitValue(input[i]);
        if (v < 0) continue;  // white space and strangers are skipped
        group = (group << 6) | static_cast<std::uint32_t>(v);
        // Four digits make 24 bits, which is three bytes.
        if (++count == 4) {
            output[out++] = static_cast<std::uint8_t>(group >> 16);
            output[out++] = static_cast<std::uint8_t>(group >> 8);
            output[out++] = static_cast<std::uint8_t>(group);
            group = 0;
            count = 0;
        }
    }
    // Two leftover digits make 12 bits, and the top 8 form one byte; three digits make 18 bits,
    // which give two bytes. A single digit's 6 bits are dropped.
    if (count == 2) {
        output[out++] = static_cast<std::uint8_t>(group >> 4);
    } else if (count == 3) {
        output[out++] = static_cast<std::uint8_t>(group >> 10);
        output[out++] = static_cast<std::uint8_t>(group >> 2);
    }
    *capacity = out;
    return true;
}

std::string MPBase64EncodeString(std::span<const std::uint8_t> bytes) {
    std::size_t capacity = MPBase64EncodedSize(bytes.size());
    std::string text(capacity, '\0');
    // The buffer already has the size the routine checks for, so the result is not tested.
    MPBase64Encode(bytes.data(), bytes.size(), text.data(), &capacity);
    text.resize(capacity);
    return text;
}

platform::Data MPBase64DecodeString(std::string_view text) {
    std::size_t capacity = MPBase64EstimateDecodedSize(text.size());
    platform::Data bytes(capacity);
    MPBase64Decode(text.data(), text.size(), bytes.data(), &capacity);
    bytes.resize(capacity);
    return bytes;
}
