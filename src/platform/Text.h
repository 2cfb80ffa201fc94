#pragma once

// Small ASCII text helpers of the protocol code: comparisons ignoring case
// (header names, schemes, host names, parameter names) and trimming; text
// made safe to stand in HTML or on a terminal; the numeric-aware order of
// names and the order of string comparison.

#include <string>
#include <string_view>

namespace platform {

// True when the two ASCII texts are equal ignoring case.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
// True when s begins with prefix, ignoring ASCII case.
bool hasPrefixIgnoringASCIICase(std::string_view s, std::string_view prefix);
// The text with A-Z turned into a-z (other bytes unchanged).
std::string asciiLowercase(std::string_view s);
// The text without leading and trailing blanks, tabs, CR and LF.
std::string_view trimASCIIWhitespace(std::string_view s);
// The text with &, <, >, " and ' written as character references, so that
// it stands in HTML (element content or a quoted attribute) as plain text.
std::string escapedForHTML(std::string_view text);
// The text made safe to print on a terminal: every control character is
// written in a visible escaped form, so that text from outside (a file
// name, a service's listing) can neither move the cursor, clear the screen,
// set the window's title, ring the bell nor start a line of its own. Line
// feed, carriage return and tab become \n, \r and \t; other C0 controls,
// DEL and bytes that are not UTF-8 become \xHH; the C1 controls
// (U+0080-U+009F), the line and paragraph separators and the
// bidirectional controls become \uHHHH. All else is unchanged.
std::string escapedForTerminal(std::string_view text);
// Byte order, except that runs of ASCII digits compare by their value
// ("a2" before "a10"; "a01" and "a1" are equal). Negative, zero or positive
// as a is before, equal to or after b.
int compareNumericAware(std::string_view a, std::string_view b);
// The order string comparison gives two UTF-8 texts: UTF-16 code-unit order,
// which is code-point order except that characters above U+FFFF (two
// surrogate units, 0xD800-0xDFFF) come before U+E000-U+FFFF. Bytes that are
// not UTF-8 compare by their value. Negative, zero or positive.
int compareUTF16Order(std::string_view a, std::string_view b);

}  // namespace platform
