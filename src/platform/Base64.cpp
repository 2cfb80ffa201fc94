/*
 * Encodes three bytes at a time into four alphabet characters and pads a final one or two bytes
 * with '='. The put helper counts the column and inserts a CRLF before any character that would go
 * past lineLength.
 */
#include "Base64.h"

namespace platform {

std::string base64Encode(std::span<const std::uint8_t> bytes, std::size_t lineLength) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four bytes take (4 + 2) / 3 * 4 = 8 characters; the reserve adds two per full line for the
    // CRLFs.
    std::size_t encoded = (bytes.size() + 2) / 3 * 4;
    out.reserve(encoded + (lineLength ? encoded / lineLength * 2 : 0));
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break is written before the next character, so the output never ends in CRLF.
        if (lineLength && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(kAlphabet[(group >> 6) & 63]);
        put(kAlphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and two '='; two leftover bytes give three characters
    // and one '='.
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2) group |= bytes[i + 1] << 8;
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string base64Encode(std::string_view bytes, std::size_t lineLength) {
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), lineLength);
}

// Maps an alphabet character back to its position: 'A' is 0, 'a' 26, '0' 52.
int base64DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace platform
