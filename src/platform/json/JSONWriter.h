#pragma once

// The one JSON writer of the system, the counterpart of JSONParser: the
// client libraries' writers and the platform serialisation are front ends
// that choose the layout with JSONWriteOptions and turn failures into their
// own errors.
//
// Safety: the output is always valid JSON or nothing.
// - A string (or member name) that is not valid UTF-8 fails instead of
//   being written as bytes no reader accepts; NaN and infinities fail
//   (JSON has no text for them) unless nonFiniteAsNull writes them as null;
//   a Decimal whose text is not a JSON number fails.
// - The writer keeps its own stack and never recurses. Nesting is limited by
//   maxDepth and, even when that is 0, by JSONParser::kHardDepthLimit; a
//   container that holds itself (directly or further down) is a cycle and
//   fails instead of writing for ever.
//
// Failures go to the sink innermost first: the failure, then one
// ValueForKey entry per object member it sits in (so that a front end can
// say which key's value could not be written).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Value.h"

namespace platform {

// Finished JSON text that a proxy hook hands back to stand for a value as it is.
struct JSONRawText {
    std::string text;
};

struct JSONWriteOptions {
    // Text of one indentation level; empty writes everything on one line.
    // With indentation, each element and member starts on a new line
    // indented one level deeper, and the closing bracket of a non-empty
    // container on a new line at its own level.
    std::string_view indent;
    // Between a member name and its value (":", " : ", ": ").
    std::string_view keySeparator = ":";
    // With indentation, empty containers too get the new lines: "[\n\t\n]".
    bool breakEmptyContainers = false;
    enum class KeyOrder {
        Map,              // the dictionary's own order (bytes of UTF-8)
        Sorted,           // the order of UTF-16 code units, as string comparison orders them
        CaseInsensitive,  // ignoring ASCII case (ties keep the Sorted order)
    };
    KeyOrder keyOrder = KeyOrder::Map;
    enum class Escapes {
        Minimal,  // only '"', '\', and control characters; everything else as it is
        ASCII,    // also DEL and every non-ASCII character, as \u escapes of UTF-16 units
    };
    Escapes escapes = Escapes::Minimal;
    // "/" written as "\/".
    bool escapeSlash = false;
    // A top-level value that is not an object or an array.
    bool allowFragments = true;
    // NaN and infinities written as null instead of failing (for a writer
    // whose callers must get text for any number).
    bool nonFiniteAsNull = false;
    // 0: no limit of the caller's (the hard limit still holds).
    std::size_t maxDepth = 0;
    // Asked for every value the writer has no JSON form of (data, dates),
    // and, with proxyEverything, for every value first. It answers the value
    // to write instead, raw text to put as it is, or nothing (the value
    // cannot be written).
    std::function<std::optional<std::variant<Value, JSONRawText>>(const Value&)> proxy;
    bool proxyEverything = false;
};

enum class JSONWriteErrorKind {
    UnsupportedType,  // detail: the type's name (data, date) and no proxy took it
    NotANumber,
    Infinite,
    InvalidNumberText,  // detail: the Decimal's text
    InvalidUTF8,        // a string or a member name
    TooDeep,
    Cycle,              // detail: the container's address in hexadecimal
    NotAContainer,      // a top-level fragment where fragments are not allowed
    ValueForKey,        // detail: the key; added after the failure of a member's value
};

struct JSONWriteError {
    JSONWriteErrorKind kind;
    std::string detail;
};

using JSONWriteErrorSink = std::function<void(const JSONWriteError&)>;

class JSONWriter {
public:
    explicit JSONWriter(JSONWriteOptions options = {});

    // The JSON text of the value, or nothing once the failures have gone to the sink.
    std::optional<std::string> write(const Value& value, const JSONWriteErrorSink& sink = {}) const;
    // Appends to out; on failure out is left as it was.
    bool write(const Value& value, std::string& out, const JSONWriteErrorSink& sink = {}) const;

    const JSONWriteOptions& options() const { return options_; }

    // The number text of a real, as the writer writes it: whole numbers in
    // the 64-bit range without a fraction ("3"), others in the shortest form
    // that reads back as the same double ("0.1", "1e+300").
    static std::string realText(double d);

private:
    JSONWriteOptions options_;
};

std::string describe(const JSONWriteError& error);

}  // namespace platform
