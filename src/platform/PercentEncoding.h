#pragma once

// Percent-encoding and decoding of URL text, byte by byte, and query strings.
//
// Encoding works on the bytes of the text (UTF-8 for text): every byte that
// the chosen set does not allow becomes "%" and two upper-case hexadecimal
// digits; a multi-byte character therefore becomes one escape per byte
// ("é" -> "%C3%A9"). Bytes 0x80 and above are never allowed, so the output is
// always ASCII.
//
// Decoding is strict: a "%" must be followed by two hexadecimal digits
// (either case). Anything else is reported as an error, never guessed at.
//
// The sets (what stays as it is; everything else is escaped):
//   kUnreservedSet   A-Z a-z 0-9 - . _ ~   (RFC 3986 unreserved; OAuth 1
//                    parameter encoding, a value that may hold any text)
//   kPathSet         unreserved, the sub-delimiters ! $ & ' ( ) * + , ; =,
//                    and : @ /   (a URL path)
//   kPathSegmentSet  kPathSet without "/"   (one path component, a file name)
//   kQuerySet        kPathSet plus "?"   (a whole query or fragment text)
//   kQueryValueSet   kQuerySet without & = + #   (one key or value inside a
//                    query, so that it can hold any text)
//   kURLTextSet      unreserved plus every reserved character
//                    : / ? # [ ] @ ! $ & ' ( ) * + , ; =   (escapes only what
//                    can never stand in a URL, for turning typed text into
//                    URL text)
// "%" is in none of them, so encoding then decoding gives the text back. A
// caller that must leave existing escapes alone may add "%" to a set with
// with("%"); such an encoding is not reversible.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"

namespace platform {

// A set of ASCII bytes that percent-encoding leaves as they are.
class PercentEncodingSet {
public:
    constexpr PercentEncodingSet() = default;
    constexpr explicit PercentEncodingSet(std::string_view allowed) { add(allowed); }

    constexpr bool allows(unsigned char c) const {
        return c < 128 && ((bits_[c / 64] >> (c % 64)) & 1u) != 0;
    }
    // A copy with the ASCII characters of text added or removed.
    constexpr PercentEncodingSet with(std::string_view text) const {
        PercentEncodingSet s = *this;
        s.add(text);
        return s;
    }
    constexpr PercentEncodingSet without(std::string_view text) const {
        PercentEncodingSet s = *this;
        for (char ch : text) {
            auto c = static_cast<unsigned char>(ch);
            if (c < 128) s.bits_[c / 64] &= ~(std::uint64_t{1} << (c % 64));
        }
        return s;
    }

private:
    constexpr void add(std::string_view text) {
        for (char ch : text) {
            auto c = static_cast<unsigned char>(ch);
            if (c < 128) bits_[c / 64] |= std::uint64_t{1} << (c % 64);
        }
    }
    std::uint64_t bits_[2] = {0, 0};
};

inline constexpr PercentEncodingSet kUnreservedSet{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};
inline constexpr PercentEncodingSet kPathSet = kUnreservedSet.with("!$&'()*+,;=:@/");
inline constexpr PercentEncodingSet kPathSegmentSet = kPathSet.without("/");
inline constexpr PercentEncodingSet kQuerySet = kPathSet.with("?");
inline constexpr PercentEncodingSet kQueryValueSet = kQuerySet.without("&=+#");
inline constexpr PercentEncodingSet kURLTextSet = kUnreservedSet.with(":/?#[]@!$&'()*+,;=");

// Errors of percent-decoding.
inline constexpr std::string_view kPercentEncodingErrorDomain = "lantrel.platform.PercentEncoding";
enum PercentEncodingErrorCode : std::int64_t {
    kPercentEscapeMalformed = 1,  // "%" not followed by two hexadecimal digits
    kPercentDecodedNotUTF8 = 2,   // the decoded bytes are not UTF-8 (when UTF-8 was required)
};

// Escapes every byte of text that set does not allow.
std::string percentEncode(std::string_view text, const PercentEncodingSet& set);

// application/x-www-form-urlencoded: unreserved characters stay, a blank
// becomes "+", every other byte (a "+" included) is escaped.
std::string formEncode(std::string_view text);

struct PercentDecodeOptions {
    bool plusAsSpace = false;   // "+" means a blank (form encoding)
    bool requireUTF8 = false;   // the decoded bytes must be valid UTF-8
};

// Replaces every escape by its byte. Malformed escapes and (when asked)
// decoded bytes that are not UTF-8 give an error in
// kPercentEncodingErrorDomain whose description names the offset.
Expected<std::string> percentDecode(std::string_view text, PercentDecodeOptions options = {});

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);

// One key/value pair of a query. A pair without a value is written as the
// bare key ("flag"); an empty value as "key=".
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

enum class QueryEncoding {
    Percent,  // keys and values escaped with kQueryValueSet; a blank is "%20"
    Form,     // application/x-www-form-urlencoded: formEncode; a blank is "+"
};

// "k1=v1&k2=v2" in the order given; an empty list gives "".
std::string buildQuery(std::span<const QueryItem> items, QueryEncoding encoding = QueryEncoding::Percent);

// Splits a query at "&" (empty pieces are skipped) and each piece at its
// first "="; keys and values are decoded (with Form, "+" is a blank).
// Duplicates are kept in order. A malformed escape fails the whole parse.
Expected<std::vector<QueryItem>> parseQuery(std::string_view query,
                                            QueryEncoding encoding = QueryEncoding::Percent);

}  // namespace platform
