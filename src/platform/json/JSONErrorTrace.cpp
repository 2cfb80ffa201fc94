/*
 * Turns the JSON core's parse and write failures into this trace's error entries and tells
 * observers of each change. parseText and writeValue clear the trace, reset the depth and put this
 * object's maxDepth into the options. They hand the core a sink that passes each failure through
 * errorsFor into addErrorWithCode, and the error they return is the last entry added. valueOrLog
 * and logFailure turn that trace into the single log line of the one-word calls.
 */
#include "JSONErrorTrace.h"

#include <fmt/format.h>

#include "platform/Log.h"
#include "platform/UTF8.h"

namespace platform {

// Observers run in the order they were added; every change to errorTrace_ here is framed by
// notify(true) before and notify(false) after.
void JSONErrorTrace::notify(bool prior) const {
    for (const auto& observer : observers_) observer(prior);
}

void JSONErrorTrace::addErrorWithCode(std::int64_t code, std::string description) {
    Value info = Value::dictionary();
    info.set(kLocalizedDescriptionKey, std::move(description));
    // The earlier entry is copied into the new user info before emplace_back, because emplace_back
    // may reallocate errorTrace_ and invalidate last.
    if (!errorTrace_.empty()) {
        const Error& last = errorTrace_.back();
        info.set(kUnderlyingErrorKey,
                 Value::dictionary({{"domain", last.domain},
                                    {"code", last.code},
                                    {"userInfo", Value::dictionary({{std::string(kLocalizedDescriptionKey),
                                                                     last.localizedDescription()}})}}));
    }
    notify(true);
    errorTrace_.emplace_back(std::string(kErrorDomain), code, std::move(info));
    notify(false);
}

void JSONErrorTrace::clearErrorTrace() {
    notify(true);
    errorTrace_.clear();
    notify(false);
}

std::string JSONErrorTrace::errorTraceDescription() const {
    // Example: entries described A and B give "(\n    A,\n    B\n)"; an empty trace gives "(\n)".
    std::string out = "(";
    for (std::size_t i = 0; i < errorTrace_.size(); ++i)
        out += fmt::format("{}\n    {}", i ? "," : "", errorTrace_[i].description());
    return out + "\n)";
}

namespace {

// The value of the character a failure names (its detail is the character
// as UTF-8), for the "0x%x" texts.
std::uint32_t codePointOf(std::string_view text) {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cp = 0;
    // A detail that is not valid UTF-8 yields its first byte, and an empty one yields 0.
    return decodeUTF8(p, p + text.size(), cp) ? cp : p[0];
}

}  // namespace

std::vector<std::pair<std::int64_t, std::string>> JSONErrorTrace::errorsFor(const JSONParseError& e) {
    using K = JSONParseErrorKind;
    constexpr std::string_view kBroken = "Broken unicode character";
    switch (e.kind) {
        case K::UnexpectedEnd: return {{kEndOfInput, "Unexpected end of string"}};
        case K::UnrecognisedCharacter: return {{kParse, "Unrecognised leading character"}};
        case K::BadKeyword: return {{kParse, fmt::format("Expected '{}'", e.detail)}};
        case K::LeadingPlus: return {{kParseNumber, "Leading + disallowed in number"}};
        case K::LeadingZero: return {{kParseNumber, "Leading 0 disallowed in number"}};
        case K::NoDigitsAfterMinus: return {{kParseNumber, "No digits after initial minus"}};
        case K::NoDigitsAfterPoint: return {{kParseNumber, "No digits after decimal point"}};
        case K::NoDigitsAfterExponent: return {{kParseNumber, "No digits after exponent"}};
        case K::BadNumber: return {{kParseNumber, "Failed creating decimal instance"}};
        case K::ControlCharacter:
            // The parser's detail is the byte in decimal (std::to_string), printed again in hex: a
            // raw tab, byte 9, gives "Unescaped control character '0x9'".
            return {{kControl, fmt::format("Unescaped control character '0x{:x}'", std::stoul(e.detail))}};
        // The text ending inside a string counts as the control character 0.
        case K::EndInString: return {{kControl, "Unescaped control character '0x0'"}};
        case K::EndInEscape:
        case K::EndAfterEscape: return {{kEndOfInput, "Unexpected EOF while parsing string"}};
        case K::IllegalEscape:
            // The detail is the escaped character itself, so "\q" reads as '0x71'.
            return {{kEscape, fmt::format("Illegal escape sequence '0x{:x}'", codePointOf(e.detail))}};
        case K::EndInUnicodeEscape:
        case K::MissingHexDigit:
            return {{kUnicode, "Missing hex digit in quad"}, {kUnicode, "Missing hex quad"}, {kUnicode, std::string(kBroken)}};
        case K::MissingLowSurrogate:
            return {{kUnicode, "Missing low character in surrogate pair"}, {kUnicode, std::string(kBroken)}};
        case K::InvalidLowSurrogate: return {{kUnicode, "Invalid low surrogate char"}, {kUnicode, std::string(kBroken)}};
        case K::LoneLowSurrogate:
            return {{kUnicode, "Invalid high character in surrogate pair"}, {kUnicode, std::string(kBroken)}};
        case K::InvalidUTF8: return {{kUnicode, std::string(kBroken)}};
        case K::TooDeep: return {{kDepth, "Nested too deep"}};
        case K::TrailingCommaInArray: return {{kTrailingComma, "Trailing comma disallowed in array"}};
        case K::TrailingCommaInObject: return {{kTrailingComma, "Trailing comma disallowed in object"}};
        case K::EndInArray: return {{kEndOfInput, "End of input while parsing array"}};
        case K::EndInObject:
        case K::EndBeforeKey: return {{kEndOfInput, "End of input while parsing object"}};
        case K::ExpectedKey: return {{kParse, "Object key string expected"}};
        case K::ExpectedColon: return {{kParse, "Expected ':' separating key and value"}};
        case K::ExpectedValueInArray: return {{kParse, "Expected value while parsing array"}};
        // The detail is the member name: in {"a":[1, cut off after the comma, this entry "Object
        // value expected for key: a" follows "End of input while parsing array".
        case K::ExpectedValueForKey: return {{kParse, fmt::format("Object value expected for key: {}", e.detail)}};
        case K::NotAContainer: return {{kFragment, "Valid fragment, but not JSON"}};
        case K::GarbageAfterValue: return {{kTrailingGarbage, "Garbage after JSON"}};
        // Grammar this parser does not use.
        case K::MissingCommaInArray:
        case K::MissingCommaInObject:
        // describe gives the core's English text with the byte offset appended.
        case K::UnterminatedComment: return {{kParse, describe(e)}};
    }
    return {{kParse, describe(e)}};
}

std::vector<std::pair<std::int64_t, std::string>> JSONErrorTrace::errorsFor(const JSONWriteError& e) {
    using K = JSONWriteErrorKind;
    switch (e.kind) {
        case K::UnsupportedType:
            return {{kUnsupported, fmt::format("JSON serialisation not supported for {}",
                                               e.detail == "date" ? "NSDate" : "NSData")}};
        case K::NotANumber: return {{kUnsupported, "NaN is not a valid number in JSON"}};
        case K::Infinite: return {{kUnsupported, "Infinity is not a valid number in JSON"}};
        case K::InvalidNumberText: return {{kUnsupported, "JSON serialisation not supported for NSDecimalNumber"}};
        case K::InvalidUTF8: return {{kUnsupported, "String is not valid UTF-8"}};
        // A container inside itself is nested without end.
        case K::TooDeep:
        case K::Cycle: return {{kDepth, "Nested too deep"}};
        case K::NotAContainer: return {{kFragment, "Not valid type for JSON"}};
        // The detail is the name of the member whose value failed.
        case K::ValueForKey: return {{kUnsupported, fmt::format("Unsupported value for key {} in object", e.detail)}};
    }
    return {{kUnsupported, describe(e)}};
}

void JSONErrorTrace::logFailure(std::string_view call) const {
    // For an empty text this logs "-JSONValue failed. Error trace is: (\n    Unexpected end of
    // string\n)".
    log("-{} failed. Error trace is: {}", call, errorTraceDescription());
}

void JSONErrorTrace::setErrorTrace(std::vector<Error> trace) {
    // Observers are told even when the new trace equals the old one.
    notify(true);
    errorTrace_ = std::move(trace);
    notify(false);
}

Expected<Value> JSONErrorTrace::parseText(std::optional<std::string_view> text, JSONParseOptions options) {
    // Clearing notifies observers before and after, even when the trace is already empty.
    clearErrorTrace();
    depth_ = 0;
    if (!text) {
        // No text at all gives a single code 12 entry, which is also the returned error.
        addErrorWithCode(kInput, "Input was 'nil'");
        return Unexpected(errorTrace_.back());
    }
    // This object's limit overrides whatever the caller's options held; 0 leaves only the core's
    // hard limit.
    options.maxDepth = maxDepth_;
    auto value = JSONParser(std::move(options)).parse(*text, [this](const JSONParseError& e) {
        for (auto& [code, description] : errorsFor(e)) addErrorWithCode(code, std::move(description));
    });
    // The Reader fails only through fail, which sends at least one error to the sink before
    // unwinding, and every parse kind maps to at least one entry; so the trace is not empty here,
    // and back() is the entry of the outermost container.
    if (!value) return Unexpected(errorTrace_.back());
    return std::move(*value);
}

Expected<std::string> JSONErrorTrace::writeValue(const Value& value, JSONWriteOptions options) {
    clearErrorTrace();
    depth_ = 0;
    options.maxDepth = maxDepth_;
    auto text = JSONWriter(std::move(options)).write(value, [this](const JSONWriteError& e) {
        for (auto& [code, description] : errorsFor(e)) addErrorWithCode(code, std::move(description));
    });
    // The returned error is the last entry the sink added.
    if (!text) return Unexpected(errorTrace_.back());
    return std::move(*text);
}

JSONWriteOptions JSONErrorTrace::layout(bool humanReadable, bool sortKeys) {
    JSONWriteOptions options;
    // Only the indent and the key separator change for the readable layout; every other field
    // keeps the JSONWriteOptions defaults.
    if (humanReadable) {
        options.indent = "  ";
        options.keySeparator = " : ";
    }
    if (sortKeys) options.keyOrder = JSONWriteOptions::KeyOrder::Sorted;
    return options;
}

}  // namespace platform
