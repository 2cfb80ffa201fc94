#pragma once

// The OneDrive library's JSON writer: the dictionaries of request bodies to
// text. A front end on the system's JSON writer (platform/json) with this
// library's layout:
//
// - each element and member on a new line, indented one tab per level; an
//   empty container is "{", a new line one level in, a new line and "}";
// - ": " between a member name and its value; keys sorted ignoring case;
// - only printable ASCII stands as it is ("/" too): '"', '\', backspace,
//   tab, new line, form feed and carriage return get their short escapes,
//   every other UTF-16 unit "\u%04x" (lower-case hex);
// - booleans "true"/"false", whole numbers in the 64-bit range as integers
//   ("1", not "1.0"), other numbers in their shortest exact form, null
//   "null", dates "\/Date(<ms>)\/" (which MSJSONParser reads back), data as
//   the text of its description ("<0102>").
//
// Member information writes an object with chosen members: an array of
// keys (written in that order, under their own names; missing ones left
// out), or a dictionary from key to the name written (in the
// case-insensitive order of the keys).
//
// Failures: a container that holds itself raises MSJSONWriterCycleException
// ("Cycle found when generating JSON text: %08X", the low 32 bits of the
// container's address) instead of writing for ever. NaN and infinities are
// written as null (JSON has no text for them). A string that is not UTF-8
// raises NSInvalidArgumentException: it cannot be made valid JSON.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

class MSJSONWriterCycleException : public platform::Exception {
public:
    explicit MSJSONWriterCycleException(std::string reason)
        : platform::Exception("MSJSONWriterCycleException", std::move(reason)) {}
};

class MSJSONWriter {
public:
    // textForValue:
    static std::string textForValue(const platform::Value& value);
    // escapeStringValue: the escaped text of a string, without quotes.
    static std::string escapeStringValue(std::string_view text);

    explicit MSJSONWriter(platform::Value value);
    MSJSONWriter(platform::Value value, platform::Value memberInfo);

    // Made on the first call and kept.
    const std::string& JSONText();

private:
    platform::Value root_;
    std::optional<platform::Value> memberInfo_;
    std::optional<std::string> text_;
};
