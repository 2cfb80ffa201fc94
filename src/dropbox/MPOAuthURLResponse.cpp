/*
 * Picks the charset a response body is read with and turns the body into UTF-8 text.
 */
#include "MPOAuthURLResponse.h"

#include "platform/UTF8.h"

std::string responseEncoding(const platform::HTTPURLResponse& response) {
    auto name = response.textEncodingName();
    // Only these exact names pass: "ISO-8859-1" or "windows-1252" falls back to "utf-8".
    if (name && (*name == "us-ascii" || *name == "iso-8859-1" || *name == "latin1")) return *name;
    return "utf-8";
}

std::string responseString(const platform::Data& body, const std::string& encoding) {
    if (encoding != "iso-8859-1" && encoding != "latin1") return platform::toString(body);
    std::string text;
    text.reserve(body.size());
    // Byte 0xE9 becomes the two UTF-8 bytes C3 A9.
    for (std::uint8_t byte : body) platform::appendUTF8(text, byte);  // each Latin-1 byte is its code point
    return text;
}
