#pragma once

// The OneDrive library's JSON reader: every reply of the sign-in and REST
// requests to a Value (dictionaries, arrays, strings, numbers, booleans,
// null, dates). A front end on the system's JSON core (platform/json) that
// picks this library's grammar and reports failures with its own codes:
//
// - "//" and "/* */" comments are skipped (skipJavascriptComments, on by
//   default); white space includes the Unicode spaces and line separators.
// - JSON light (off by default): strings in single quotes (taken as they
//   are) and unquoted strings, as values and as member names.
// - "true" and "false" must start with a lower-case letter; the rest of the
//   keyword may be in any case ("tRUE" is true, "True" is no value).
// - Every number is a double (integers too), read the same whatever the
//   program's locale; leading zeros and "1." are read as the C library does.
// - A string "/Date(<ms>)/" becomes the date that many milliseconds after
//   1970 (valueForStringValue, overridable); with a time-zone offset it
//   stays text. Member names stay text.
// - Any top-level value; a later member of the same name replaces the
//   earlier one.
//
// Safety: the core never recurses, and nesting deeper than 512 fails with
// code 3 instead of exhausting the stack. A \u escape of half a surrogate
// pair with no other half becomes U+FFFD. Text that is not UTF-8 is
// refused whole (code 1, "Unable to create parser"), as no text could be
// made of it.
//
// Failures never raise: parse answers nothing and error() holds an Error in
// "MSJSONParserErrorDomain" with the codes and messages of the table in
// MSJSONParser.cpp, the message as its localized description.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/Value.h"

class MSJSONParser {
public:
    static constexpr std::string_view kErrorDomain = "MSJSONParserErrorDomain";
    enum Code : std::int64_t {
        kCreation = 1,
        kUnexpectedEnd = 2,
        kInvalidValue = 3,
        kStringExpected = 4,
        kIllegalEscape = 5,
        kUnicodeEscape = 6,
        kSeparatorExpected = 7,
        kNameSeparatorExpected = 8,
        kExtraText = 9,
        kUnknown = 512,
    };
    static constexpr std::size_t kMaxDepth = 512;

    // parseText:error: with the default options; nothing (nullopt) is code 1.
    static platform::Expected<platform::Value> parseText(std::optional<std::string_view> text);
    // parseJSONLightText:error:, the same with JSON light on.
    static platform::Expected<platform::Value> parseJSONLightText(std::optional<std::string_view> text);

    explicit MSJSONParser(std::optional<std::string> text);
    virtual ~MSJSONParser() = default;

    // The root value, or nothing with error() set.
    std::optional<platform::Value> parse();
    const std::optional<platform::Error>& error() const { return error_; }

    bool skipJavascriptComments() const { return skipComments_; }
    void setSkipJavascriptComments(bool on) { skipComments_ = on; }
    bool supportJSONLight() const { return jsonLight_; }
    void setSupportJSONLight(bool on) { jsonLight_ = on; }

    // lineNumberForParseLocation:column: the 1-based line of a byte position
    // in the text and its 1-based column (lines end at "\n", "\r\n" or "\r").
    std::pair<std::size_t, std::size_t> lineNumberForParseLocation(std::size_t location) const;
    // Where the last failure was found (a byte position in the text).
    std::optional<std::size_t> errorLocation() const { return errorLocation_; }

    // What a string value stands for: the date of "/Date(<ms>)/", else the
    // string itself.
    virtual platform::Value valueForStringValue(std::string_view text) const;

    // dateWithJSONStringValue: "/Date(" or "\/Date(", a whole number of
    // milliseconds (the 64-bit extremes, which stand for an overflow, are
    // refused), then ")/" or ")\/" and nothing more.
    static std::optional<platform::Date> dateWithJSONStringValue(std::string_view text);

private:
    std::optional<std::string> text_;
    bool skipComments_ = true;
    bool jsonLight_ = false;
    std::optional<platform::Error> error_;
    std::optional<std::size_t> errorLocation_;
};
