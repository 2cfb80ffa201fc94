/*
 * Parses text into a Value with this library's grammar by configuring the platform JSON core, and
 * turns the core's failure reports into the library's error codes. parse checks that the text
 * exists and is UTF-8, then sets the options. A string hook lets the overridable
 * valueForStringValue turn "/Date(<ms>)/" strings into dates. Only the first failure the core
 * reports is kept, with its byte offset, for error() and errorLocation(). The static parse
 * functions use one parser per call, and lineNumberForParseLocation turns an offset back into a
 * line and column.
 */
#include "MSJSONParser.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/PercentEncoding.h"
#include "platform/json/JSONParser.h"

using namespace platform;

namespace {

using Kind = JSONParseErrorKind;

// The code and message of a failure of the core (its innermost report).
//
// | code | messages |
// | 1 | "Unable to create parser" (no text, or text that is not UTF-8) |
// | 2 | "Unexpected end of text found looking for value" / "... parsing string value" /
// |   | "... parsing string escape code" / "... parsing collection" / "... parsing object" /
// |   | "... parsing object member name"; "End of file encountered while parsing multi-line comment" |
// | 3 | "Invalid value found" (also a "," before "]" and nesting deeper than 512) |
// | 4 | "String value is expected" (a member name) |
// | 5 | "Illegal string escape found: %C" |
// | 6 | "End of text while parsing string unicode escape code"; "Illegal unicode escape code: %@" |
// | 7 | "Collection separator expected"; "Object member separator expected" |
// | 8 | "Object name separator expected for member %@" |
// | 9 | "Extra text found after root value" |
// | 512 | "Unknown exception occurred in JSON parser" |
std::pair<std::int64_t, std::string> codeFor(const JSONParseError& e) {
    // Several core kinds share one code. Every end of text inside a value is code 2, and malformed
    // literals, numbers, surrogates and depth overflows all fall to code 3.
    switch (e.kind) {
        case Kind::UnexpectedEnd: return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found looking for value"};
        case Kind::EndInString:
        case Kind::EndAfterEscape: return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing string value"};
        case Kind::EndInEscape:
            return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing string escape code"};
        case Kind::EndInArray: return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing collection"};
        case Kind::EndInObject: return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing object"};
        case Kind::EndBeforeKey:
            return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing object member name"};
        case Kind::UnterminatedComment:
            return {MSJSONParser::kUnexpectedEnd, "End of file encountered while parsing multi-line comment"};
        case Kind::ExpectedColon:
            // A missing ":" found at the end of the text is reported as an unfinished object (code
            // 2), not as a missing separator (code 8).
            if (e.atEnd) return {MSJSONParser::kUnexpectedEnd, "Unexpected end of text found parsing object"};
            return {MSJSONParser::kNameSeparatorExpected, fmt::format("Object name separator expected for member {}", e.detail)};
        case Kind::ExpectedKey:
        case Kind::TrailingCommaInObject: return {MSJSONParser::kStringExpected, "String value is expected"};
        case Kind::IllegalEscape: return {MSJSONParser::kIllegalEscape, fmt::format("Illegal string escape found: {}", e.detail)};
        case Kind::EndInUnicodeEscape:
            return {MSJSONParser::kUnicodeEscape, "End of text while parsing string unicode escape code"};
        case Kind::MissingHexDigit:
            return {MSJSONParser::kUnicodeEscape, fmt::format("Illegal unicode escape code: {}", e.detail)};
        case Kind::MissingCommaInArray: return {MSJSONParser::kSeparatorExpected, "Collection separator expected"};
        case Kind::MissingCommaInObject: return {MSJSONParser::kSeparatorExpected, "Object member separator expected"};
        case Kind::GarbageAfterValue: return {MSJSONParser::kExtraText, "Extra text found after root value"};
        case Kind::InvalidUTF8: return {MSJSONParser::kCreation, "Unable to create parser"};
        case Kind::UnrecognisedCharacter:
        case Kind::BadKeyword:
        case Kind::LeadingPlus:
        case Kind::LeadingZero:
        case Kind::NoDigitsAfterMinus:
        case Kind::NoDigitsAfterPoint:
        case Kind::NoDigitsAfterExponent:
        case Kind::BadNumber:
        case Kind::TrailingCommaInArray:
        case Kind::TooDeep:
        case Kind::ControlCharacter:
        case Kind::MissingLowSurrogate:
        case Kind::InvalidLowSurrogate:
        case Kind::LoneLowSurrogate:
        case Kind::NotAContainer:
        case Kind::ExpectedValueInArray:
        case Kind::ExpectedValueForKey: return {MSJSONParser::kInvalidValue, "Invalid value found"};
    }
    // Reached only by a kind the switch does not list.
    return {MSJSONParser::kUnknown, "Unknown exception occurred in JSON parser"};
}

Error parserError(std::int64_t code, std::string message) {
    return Error::withDescription(std::string(MSJSONParser::kErrorDomain), code, std::move(message));
}

// A whole number of milliseconds, with an optional "-".
std::optional<std::int64_t> milliseconds(std::string_view digits) {
    // from_chars takes a leading "-" but not "+", and must consume the whole text. So "-1500"
    // gives -1500, while "1500+0100" or "" give nothing, and a date with an offset stays text.
    if (digits.empty()) return std::nullopt;
    std::int64_t ms = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // A value out of range already fails with result_out_of_range; the exact extremes are refused
    // as well.
    if (ms == std::numeric_limits<std::int64_t>::max() || ms == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return ms;
}

}  // namespace

MSJSONParser::MSJSONParser(std::optional<std::string> text) : text_(std::move(text)) {}

Expected<Value> MSJSONParser::parseText(std::optional<std::string_view> text) {
    MSJSONParser parser(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
    // Every failing path of parse sets error_, so error() holds a value here.
    if (auto value = parser.parse()) return std::move(*value);
    return Unexpected(*parser.error());
}

Expected<Value> MSJSONParser::parseJSONLightText(std::optional<std::string_view> text) {
    MSJSONParser parser(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
    parser.setSupportJSONLight(true);
    if (auto value = parser.parse()) return std::move(*value);
    return Unexpected(*parser.error());
}

std::optional<Value> MSJSONParser::parse() {
    // Cleared first so that a parser reused after a failure does not report a stale error or
    // location.
    error_.reset();
    errorLocation_.reset();
    if (!text_ || !isValidUTF8(*text_)) {
        error_ = parserError(kCreation, "Unable to create parser");
        return std::nullopt;
    }
    JSONParseOptions options;
    options.requireCommas = true;
    options.comments = skipComments_;
    options.jsonLight = jsonLight_;
    options.keywords = JSONParseOptions::Keywords::FirstLetterExactRestAnyCase;
    // Fragments are allowed: a bare string, number or literal is a valid root.
    options.allowFragments = true;
    options.numbers = JSONParseOptions::Numbers::Double;
    options.lenientNumbers = true;
    options.whitespace = JSONParseOptions::Whitespace::Unicode;
    options.allowControlCharacters = true;
    options.replaceLoneSurrogates = true;
    options.maxDepth = kMaxDepth;
    // Answering nothing tells the core to keep the plain string; only a changed value, such as a
    // date, replaces it.
    options.stringHook = [this](std::string_view s) -> std::optional<Value> {
        Value v = valueForStringValue(s);
        if (v.isString() && v.asString() == s) return std::nullopt;
        return v;
    };
    std::optional<JSONParseError> first;
    // The core may report more than one problem; the first one decides the code, message and
    // location.
    auto value = JSONParser(std::move(options)).parse(*text_, [&](const JSONParseError& e) {
        if (!first) first = e;
    });
    if (value) return value;
    if (first) {
        auto [code, message] = codeFor(*first);
        error_ = parserError(code, std::move(message));
        errorLocation_ = first->offset;
    } else {
        error_ = parserError(kUnknown, "Unknown exception occurred in JSON parser");
    }
    return std::nullopt;
}

std::pair<std::size_t, std::size_t> MSJSONParser::lineNumberForParseLocation(std::size_t location) const {
    const std::string_view text = text_ ? std::string_view(*text_) : std::string_view();
    // Positions past the end are clamped to the text's length.
    location = std::min(location, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < location; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, location - lineStart + 1};
}

Value MSJSONParser::valueForStringValue(std::string_view text) const {
    // Both ends are checked before the number is read. A string that looks like a date but is
    // refused, such as "/Date(1e3)/", stays text.
    if (text.starts_with("/Date(") && text.ends_with(")/"))
        if (auto date = dateWithJSONStringValue(text)) return Value(*date);
    return Value(text);
}

std::optional<Date> MSJSONParser::dateWithJSONStringValue(std::string_view text) {
    // Both the plain and the backslash-escaped forms are taken: "\/Date(0)\/" and "/Date(0)/" both
    // give 1970 itself.
    if (text.starts_with("/Date("))
        text.remove_prefix(6);
    else if (text.starts_with("\\/Date("))
        text.remove_prefix(7);
    else
        return std::nullopt;
    if (text.ends_with(")/"))
        text.remove_suffix(2);
    else if (text.ends_with(")\\/"))
        text.remove_suffix(3);
    else
        return std::nullopt;
    auto ms = milliseconds(text);
    if (!ms) return std::nullopt;
    // Milliseconds become seconds: "/Date(1500)/" is 1.5 seconds after 1970, and "/Date(-1500)/"
    // is 1.5 seconds before.
    return Date{static_cast<double>(*ms) / 1000.0};
}
