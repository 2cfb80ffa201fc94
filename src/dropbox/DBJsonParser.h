#pragma once

// The Dropbox library's JSON parser: the bodies of the REST API (metadata,
// account information, delta pages, error bodies, the "X-Dropbox-Metadata"
// header) to Value.
//
// Grammar: white space is the C locale's space class; a comma between two
// elements or members may be left out ([1 2] is two elements), one before a
// closing bracket is an error (code 9); a later member of the same name
// replaces the earlier one. Every number is a Decimal in its plain form
// ("1E+2" reads as "100", "0.5e-3" as "0.0005"); read numbers with Value's
// conversions (toInt, toReal), never by their type.
//
// The text is read by its length: a NUL byte inside a string is an
// unescaped control character (code 5), bytes that are not UTF-8 fail with
// code 6. Nesting beyond maxDepth is code 7.

#include <optional>
#include <string_view>

#include "DBJsonBase.h"

class DBJsonParser : public DBJsonBase {
public:
    // An object or an array, or the last error of the trace (a lone value
    // is code 4). No text (nullopt) is code 12.
    platform::Expected<platform::Value> objectWithString(std::optional<std::string_view> text);
    // Any JSON value.
    platform::Expected<platform::Value> fragmentWithString(std::optional<std::string_view> text);

private:
    platform::Expected<platform::Value> parse(std::optional<std::string_view> text, bool allowFragments);
};
