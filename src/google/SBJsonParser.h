#pragma once

// The Google library's JSON parser: JSON text (an object or an array at the
// top) to Value, on the platform's JSON core.
//
// Grammar: white space is the C locale's space class; a comma between two
// elements or members may be left out ([1 2] is two elements); a comma
// before the closing bracket is an error. Numbers without fraction or
// exponent are 64-bit integers; others, and integers beyond 64 bits, keep
// their text as Decimal. A later member of the same name replaces the
// earlier one.
//
// The text is read by its length: a NUL byte inside a string is an
// unescaped control character (code 5); bytes that are not UTF-8 fail with
// code 6. Nesting deeper than maxDepth (512; 0 means no limit of ours, the
// core's hard limit still holds) is code 7.

#include <optional>
#include <string_view>

#include "SBJsonBase.h"

class SBJsonParser : public SBJsonBase {
public:
    // The parsed container, or the last error of the trace (which holds
    // them all, innermost first). No text (nullopt) is code 12.
    platform::Expected<platform::Value> objectWithString(std::optional<std::string_view> text);
};
