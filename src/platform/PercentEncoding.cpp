/*
 * Implements the encoders and decoders for the sets declared in the header. Encoding walks the
 * text byte by byte and escapes with upper-case hex. Decoding rebuilds each byte from its two
 * escape digits and can check UTF-8 afterwards. The query functions join or split pairs on "&" and
 * "=", passing each name and value through the encoder or decoder that QueryEncoding picks.
 */
#include "PercentEncoding.h"

#include <cstring>

#include <fmt/format.h>

#include "UTF8.h"

namespace platform {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for any character that is not a hexadecimal digit; percentDecode treats that as a
// malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// High nibble first, then low: byte 0xC3 gives "%C3".
void appendEscape(std::string& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

Error decodeError(std::int64_t code, std::string description) {
    return Error::withDescription(std::string(kPercentEncodingErrorDomain), code, std::move(description));
}

}  // namespace

std::string percentEncode(std::string_view text, const PercentEncodingSet& set) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80 and above never pass allows(), so they are always escaped.
        if (set.allows(c)) out += ch;
        else appendEscape(out, c);
    }
    return out;
}

std::string formEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // The blank is tested before the set, since it is not unreserved and would otherwise
        // become "%20". A literal "+" is not unreserved either, so it becomes "%2B" and stays
        // distinct from a blank.
        if (ch == ' ') out += '+';
        else if (kUnreservedSet.allows(c)) out += ch;
        else appendEscape(out, c);
    }
    return out;
}

Expected<std::string> percentDecode(std::string_view text, PercentDecodeOptions options) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '%') {
            // A "%" within two characters of the end has its missing digits read as -1. For
            // example, "a%4" fails with offset 1.
            int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                return Unexpected(decodeError(
                    kPercentEscapeMalformed,
                    fmt::format("Malformed percent escape at offset {} of \"{}\".", i, text)));
            }
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits just consumed, so a decoded "%25" yields "%" and is not decoded
            // again.
            i += 2;
        } else if (ch == '+' && options.plusAsSpace) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    // The UTF-8 check runs on the whole decoded text, since one character may span several
    // escapes.
    if (options.requireUTF8 && !isValidUTF8(out)) {
        return Unexpected(decodeError(kPercentDecodedNotUTF8,
                                      fmt::format("The percent escapes of \"{}\" do not decode to UTF-8 text.", text)));
    }
    return out;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Runs of ASCII, the bulk of markup, are skipped eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            // Any byte with its top bit set ends the fast path, and decodeUTF8 then takes over at
            // that position. memcpy avoids an unaligned load.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        std::uint32_t cp;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t length = decodeUTF8(p + i, p + n, cp);
        // decodeUTF8 answers 0 for an ill-formed sequence, which rejects the whole text.
        if (!length) return false;
        i += length;
    }
    return true;
}

std::string buildQuery(std::span<const QueryItem> items, QueryEncoding encoding) {
    auto encode = [encoding](std::string_view s) {
        return encoding == QueryEncoding::Form ? formEncode(s) : percentEncode(s, kQueryValueSet);
    };
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += '&';
        first = false;
        out += encode(item.name);
        // An item without a value is written as the bare name with no "=", while an empty value
        // gives "name=".
        if (item.value) {
            out += '=';
            out += encode(*item.value);
        }
    }
    return out;
}

Expected<std::vector<QueryItem>> parseQuery(std::string_view query, QueryEncoding encoding) {
    PercentDecodeOptions options;
    options.plusAsSpace = encoding == QueryEncoding::Form;
    std::vector<QueryItem> items;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so the piece after the last "&" is handled.
    // An empty query yields one empty piece, which is skipped, giving no items.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            QueryItem item;
            // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c". With no "=",
            // substr(0, npos) takes the whole piece as the name and the value stays empty.
            std::size_t eq = piece.find('=');
            auto name = percentDecode(piece.substr(0, eq), options);
            if (!name) return Unexpected(name.error());
            item.name = std::move(*name);
            if (eq != std::string_view::npos) {
                auto value = percentDecode(piece.substr(eq + 1), options);
                if (!value) return Unexpected(value.error());
                item.value = std::move(*value);
            }
            items.push_back(std::move(item));
        }
        start = end + 1;
    }
    return items;
}

}  // namespace platform
