#pragma once

// The one JSON reader of the system. The client libraries' parsers (the
// Google, Dropbox and OneDrive ones) are thin front ends on it that choose
// the grammar with JSONParseOptions and turn its failures into their own
// error codes and texts.
//
// Safety:
// - The input is read by its length, never up to a NUL: a NUL inside a
//   string is an unescaped control character, after the value it is text
//   after the value.
// - Strings must be valid UTF-8 (overlong forms, surrogates and code points
//   above U+10FFFF are refused), so every string of the result is UTF-8.
// - The parser keeps its own stack of open containers and never recurses, so
//   no input can exhaust the thread's stack. Nesting is limited by maxDepth,
//   and by kHardDepthLimit even when maxDepth is 0 ("no limit"): code that
//   walks a Value recursively (destruction, comparison, copies) stays safe.
//
// Failures go to the sink as (kind, detail), innermost first: the failure
// itself, then one entry per enclosing container (an element of an array,
// the value of a key, a key) on the way out, so that a front end can build
// the error trace its library promises.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

struct JSONParseOptions {
    // Two elements or members without a comma between them ([1 2]) are
    // accepted unless commas are required.
    bool requireCommas = false;
    // "//" line comments and "/* */" block comments wherever white space may stand.
    bool comments = false;
    // "JSON light": strings in single quotes (taken as they are, without
    // escapes) and unquoted strings (a letter or "_", then letters, digits,
    // "_" and "."), as values and as member names.
    bool jsonLight = false;
    enum class Keywords {
        Exact,                     // true, false, null exactly
        FirstLetterExactRestAnyCase,  // "tRUE" is true, "True" is not
    };
    Keywords keywords = Keywords::Exact;
    // A top-level value that is not an object or an array.
    bool allowFragments = false;
    enum class Numbers {
        IntegerElseDecimal,  // 64-bit integers; everything else as Decimal text
        Decimal,             // every number as Decimal text
        // Every number as Decimal in its plain decimal form, as a decimal
        // number type writes itself: no exponent, no leading or trailing
        // zeros, no "-" on zero ("1E+2" is "100", "0.50" is "0.5", "1e-3"
        // is "0.001", "-0" is "0"). A number whose magnitude lies beyond
        // what a 38-digit decimal with an exponent from -128 to 127 reaches
        // (above 1e165, or non-zero below 1e-128) fails (BadNumber), so the
        // text of a number stays about as long as the number was written.
        NormalizedDecimal,
        Double,              // every number as a double
    };
    Numbers numbers = Numbers::IntegerElseDecimal;
    // Leading zeros ("01") and a point without digits after it ("1.") are
    // accepted as in the C library's number reading, instead of failing.
    bool lenientNumbers = false;
    enum class Whitespace {
        JSON,     // blank, tab, line feed, carriage return
        CSpace,   // also vertical tab and form feed (the C locale's space class)
        Unicode,  // also the Unicode spaces and line separators
    };
    Whitespace whitespace = Whitespace::JSON;
    // Raw control characters (below 0x20, NUL included) inside strings,
    // instead of failing.
    bool allowControlCharacters = false;
    // A \u escape of half a surrogate pair with no other half: an error, or
    // U+FFFD in its place.
    bool replaceLoneSurrogates = false;
    // Containers deeper than this fail; 0 means no limit of the caller's
    // (kHardDepthLimit still holds).
    std::size_t maxDepth = 512;
    // Called for every string value (not for member names) after it has been
    // read; what it answers replaces the string (dates written as text).
    std::function<std::optional<Value>(std::string_view)> stringHook;
};

enum class JSONParseErrorKind {
    // Where a value must start.
    UnexpectedEnd,           // the input ends (or is empty)
    UnrecognisedCharacter,   // detail: the character
    BadKeyword,              // detail: the keyword expected ("true", "false", "null")
    // Numbers.
    LeadingPlus,
    LeadingZero,
    NoDigitsAfterMinus,
    NoDigitsAfterPoint,
    NoDigitsAfterExponent,
    BadNumber,               // detail: the text (no double, or no plain decimal, holds it)
    // Strings.
    ControlCharacter,        // detail: the byte's value in decimal
    EndInString,             // the input ends inside a string
    EndInEscape,             // the input ends right after a backslash
    EndAfterEscape,          // the input ends right after an escape sequence
    IllegalEscape,           // detail: the character after the backslash
    EndInUnicodeEscape,      // fewer than four characters after \u
    MissingHexDigit,         // detail: the four characters after \u
    MissingLowSurrogate,     // a high surrogate not followed by \u
    InvalidLowSurrogate,     // a high surrogate followed by \u and no low one
    LoneLowSurrogate,        // a low surrogate first
    InvalidUTF8,             // bytes of a string that are not UTF-8
    // Containers.
    TooDeep,
    TrailingCommaInArray,
    TrailingCommaInObject,
    MissingCommaInArray,     // commas required
    MissingCommaInObject,
    EndInArray,
    EndInObject,
    EndBeforeKey,            // the input ends after a comma of an object
    ExpectedKey,             // a member name must follow (also added after a key that failed)
    ExpectedColon,           // detail: the key
    ExpectedValueInArray,    // added after the failure of an element
    ExpectedValueForKey,     // detail: the key; added after the failure of a member's value
    UnterminatedComment,
    // The whole text.
    NotAContainer,           // a fragment where fragments are not allowed
    GarbageAfterValue,
};

struct JSONParseError {
    JSONParseErrorKind kind;
    std::string detail;
    std::size_t offset = 0;  // byte offset of the failure in the input
    bool atEnd = false;      // the failure is that the input ended there
};

using JSONParseErrorSink = std::function<void(const JSONParseError&)>;

class JSONParser {
public:
    static constexpr std::size_t kHardDepthLimit = 10000;

    explicit JSONParser(JSONParseOptions options = {});

    // The value of the whole input, or nothing once the failures have gone
    // to the sink.
    std::optional<Value> parse(std::string_view text, const JSONParseErrorSink& sink = {}) const;
    std::optional<Value> parse(std::span<const std::uint8_t> bytes, const JSONParseErrorSink& sink = {}) const;

    const JSONParseOptions& options() const { return options_; }

    // The plain form of a JSON number's text (see Numbers::NormalizedDecimal),
    // or nothing when the number is out of that range or the text is no
    // number. The looser forms that lenientNumbers lets through (leading
    // zeros, a point without digits after it) are numbers here too.
    static std::optional<std::string> normalizedNumberText(std::string_view number);

private:
    JSONParseOptions options_;
};

// A readable English sentence for a failure (logs, the test tool).
std::string describe(const JSONParseError& error);

}  // namespace platform
