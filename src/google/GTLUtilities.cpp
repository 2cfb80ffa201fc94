/*
 * Escapes text for URLs at three strengths and builds URLs from sorted, escaped query parameters.
 * Compares version texts by up to four integer components. Walks key paths through model objects
 * and JSON dictionaries to filter arrays. Converts JSON numbers into field types: shapeOf first
 * checks that a decimal text is well formed, then integerPart parses an integer part exactly or
 * fromLongDouble truncates a floating value and checks its range. No state is kept between calls.
 */
#include "google/GTLUtilities.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "google/GTLObject.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/TypeIdentifiers.h"

using platform::Value;

namespace {

// What may stand in a URI component unescaped: the platform's URL
// characters without !*'();:@&=+$,/?%#[] leaves the unreserved ones.
constexpr platform::PercentEncodingSet kURIComponentSet = platform::kURLTextSet.without("!*'();:@&=+$,/?%#[]");

// Only control bytes, the percent sign and bytes from 127 up are escaped, so each byte of a
// multibyte UTF-8 sequence (all 128 or above) becomes "%XX" while printable ASCII, the blank
// included, stays as it is.
bool needsPercentEscape(unsigned char byte) { return byte < 32 || byte == '%' || byte >= 127; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The shape of a decimal number: [+-] digits [. digits] [e [+-] digits], with
// at least one digit before or after the point.
struct NumberShape {
    // Set only when the whole text matches the shape; integral means something only then.
    bool valid = false;
    bool integral = false;  // no point, no exponent
};

// Reads an optional sign, digits, an optional point with digits and an optional exponent, in that
// order: "5.", ".5" and "-1e+3" are valid, while "." (no digit), "1e" (exponent without digits)
// and "1x" (text left over) are not.
NumberShape shapeOf(std::string_view s) {
    NumberShape shape;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    bool point = i < s.size() && s[i] == '.';
    if (point) {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // digits counts the digits on both sides of the point, so one digit anywhere is enough.
    if (digits == 0) return shape;
    bool exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
    if (exponent) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return shape;
    }
    shape.valid = i == s.size();
    shape.integral = !point && !exponent;
    return shape;
}

// Drops a single leading "+", which std::from_chars does not accept.
std::string_view withoutPlus(std::string_view s) { return !s.empty() && s[0] == '+' ? s.substr(1) : s; }

// The integer part of a decimal text without exponent, exactly; nothing
// when it does not fit T.
template <class T>
std::optional<T> integerPart(std::string_view text) {
    text = withoutPlus(text);
    std::string_view whole = text.substr(0, text.find('.'));
    // Texts such as ".5" or "-.5" have no integer digits, so their integer part is 0.
    if (whole == "-" || whole.empty()) return T{0};
    // std::from_chars rejects "-" for an unsigned T, so negative text is decided here: only a zero
    // integer part such as "-0.5" or "-00" gives 0.
    if (whole.starts_with("-") && std::is_unsigned_v<T>) {
        // A negative number whose integer part is 0 ("-0.5") is 0.
        return whole.find_first_not_of("-0") == std::string_view::npos ? std::optional<T>(0) : std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    // from_chars reports result_out_of_range when the digits overflow T, e.g.
    // "9223372036854775808" for int64_t, so overflow gives nothing instead of a wrapped value.
    if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> fromLongDouble(long double d) {
    if (!std::isfinite(d)) return std::nullopt;
    // Truncation happens before the range test, so -0.9 becomes -0, passes the unsigned low bound
    // of 0 and gives 0.
    d = std::trunc(d);
    // The range of T, as the long double bounds it is safe to convert below.
    constexpr long double low = std::is_signed_v<T> ? -9223372036854775808.0L : 0.0L;
    constexpr long double high = std::is_signed_v<T> ? 9223372036854775808.0L : 18446744073709551616.0L;
    // The high bounds are exclusive powers of two (2^63 and 2^64), which long double holds
    // exactly, so the cast only sees values that fit T.
    if (d < low || d >= high) return std::nullopt;
    return static_cast<T>(d);
}

template <class T>
std::optional<T> integerFromNumber(const Value& number) {
    switch (number.type()) {
        case Value::Type::Bool: return T(number.asBool() ? 1 : 0);
        case Value::Type::Integer:
            if (number.isUnsigned()) {
                std::uint64_t u = number.asUInt();
                // An unsigned payload above INT64_MAX cannot be held by a signed T.
                if (std::is_signed_v<T> && u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                return static_cast<T>(u);
            } else {
                std::int64_t i = number.asInt();
                if (std::is_unsigned_v<T> && i < 0) return std::nullopt;
                return static_cast<T>(i);
            }
        case Value::Type::Real: return fromLongDouble<T>(number.asReal());
        case Value::Type::Decimal: {
            const std::string& text = number.asDecimal().text;
            NumberShape shape = shapeOf(text);
            if (!shape.valid) return std::nullopt;
            // Without an exponent the integer part is read digit by digit, so
            // "123456789012345678.9" gives 123456789012345678 exactly; only exponent forms such as
            // "1.9e2" (190) go through strtold.
            if (text.find_first_of("eE") == std::string::npos) return integerPart<T>(text);
            // std::strtold needs a null-terminated string, which the copy supplies.
            std::string copy(withoutPlus(text));
            return fromLongDouble<T>(std::strtold(copy.c_str(), nullptr));
        }
        default: return std::nullopt;
    }
}

// The integers of a version text, "." skipped before each; reading stops
// where no integer follows. A number beyond the int range is clamped.
std::array<long, 4> versionComponents(std::string_view text) {
    // Components that are never read stay 0, so "1.2" compares as 1.2.0.0.
    std::array<long, 4> components{};
    std::size_t i = 0;
    for (long& component : components) {
        while (i < text.size() && text[i] == '.') ++i;
        std::size_t start = i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        std::size_t digits = i;
        long long value = 0;
        while (i < text.size() && isDigit(text[i])) {
            // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and
            // still lets negation reach INT_MIN; "3000000000" stops at 2147483648 and is clamped
            // to 2147483647.
            value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
            ++i;
        }
        // A sign without digits, or any other character, ends reading and leaves the rest 0, so
        // "1.2beta" is 1.2.0.0.
        if (i == digits) {
            i = start;
            break;
        }
        value = negative ? -value : value;
        component = static_cast<long>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    }
    return components;
}

}  // namespace

std::string GTLUtilities::stringByURLEncodingString(std::string_view text) {
    return platform::percentEncode(text, platform::kURLTextSet);
}

std::string GTLUtilities::stringByURLEncodingForURI(std::string_view text) {
    return platform::percentEncode(text, kURIComponentSet);
}

std::string GTLUtilities::stringByURLEncodingStringParameter(std::string_view text) {
    // Adding the blank to the set leaves blanks unescaped so the next line can turn each into "+";
    // a literal "+" is outside the set and gets escaped, so it is not read back as a blank.
    std::string encoded = platform::percentEncode(text, kURIComponentSet.with(" "));
    std::replace(encoded.begin(), encoded.end(), ' ', '+');
    return encoded;
}

std::optional<std::string> GTLUtilities::stringByPercentEncodingUTF8ForString(std::string text) {
    if (!platform::isValidUTF8(text)) return std::nullopt;
    auto first = std::find_if(text.begin(), text.end(),
                              [](char c) { return needsPercentEscape(static_cast<unsigned char>(c)); });
    // Nothing to escape: the same string comes back.
    if (first == text.end()) return text;
    // The untouched prefix is copied once and only the rest is scanned byte by byte; "a b%"
    // becomes "a b%25", and a tab becomes "%09".
    std::string encoded(text.begin(), first);
    encoded.reserve(text.size() + 16);
    for (auto it = first; it != text.end(); ++it) {
        auto byte = static_cast<unsigned char>(*it);
        if (needsPercentEscape(byte)) encoded += fmt::format("%{:02X}", byte);
        else encoded += static_cast<char>(byte);
    }
    return encoded;
}

std::optional<platform::URL> GTLUtilities::URLWithString(std::string_view text,
                                                         const std::map<std::string, std::string>& queryParameters) {
    if (text.empty()) return std::nullopt;
    // With no parameters the text is parsed as it stands, and no "?" is appended.
    if (queryParameters.empty()) return platform::URL::parse(text);
    std::vector<const std::pair<const std::string, std::string>*> sorted;
    for (auto& parameter : queryParameters) sorted.push_back(&parameter);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return platform::asciiLowercase(a->first) < platform::asciiLowercase(b->first);
    });
    std::string query;
    for (auto* parameter : sorted) {
        if (!query.empty()) query += '&';
        query += stringByURLEncodingStringParameter(parameter->first) + "=" +
                 stringByURLEncodingStringParameter(parameter->second);
    }
    // A "?" anywhere in the text counts as a query already begun, so the parameters follow an "&".
    char joiner = text.find('?') == std::string_view::npos ? '?' : '&';
    return platform::URL::parse(fmt::format("{}{}{}", text, joiner, query));
}

std::strong_ordering GTLUtilities::compareVersion(std::optional<std::string_view> version1,
                                                  std::optional<std::string_view> version2) {
    // A missing version reads as "", with every component 0, so it equals "0.0".
    auto a = versionComponents(version1.value_or(""));
    auto b = versionComponents(version2.value_or(""));
    // The first component that differs decides, so 1.10 > 1.9 because 10 > 9.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

GTLValue GTLUtilities::valueForKeyPath(const GTLValue& object, std::string_view keyPath) {
    GTLValue current = object;
    // Each pass consumes one dotted segment, and the loop ends as soon as a step gives nil, so a
    // path through a missing key answers nil.
    while (!current.isNil()) {
        std::size_t dot = keyPath.find('.');
        std::string_view key = keyPath.substr(0, dot);
        if (auto model = current.object()) {
            // A model object answers only keys it responds to; any other key gives nil without
            // calling a getter.
            current = GTLRuntimeCommon::respondsToSelector(*model, key) ? GTLRuntimeCommon::getter(*model, key)
                                                                        : GTLValue();
        } else if (const Value* json = current.json(); json && json->isDictionary()) {
            const Value* found = json->get(key);
            current = found ? GTLValue(*found) : GTLValue();
        } else {
            current = GTLValue();
        }
        if (dot == std::string_view::npos) break;
        keyPath.remove_prefix(dot + 1);
    }
    return current;
}

GTLArray GTLUtilities::objectsFromArray(const GTLArray& array, const GTLValue& value, std::string_view keyPath) {
    GTLArray matches;
    for (const GTLValue& element : array)
        if (AreEqualOrBothNil(valueForKeyPath(element, keyPath), value)) matches.push_back(element);
    return matches;
}

GTLValue GTLUtilities::firstObjectFromArray(const GTLArray& array, const GTLValue& value, std::string_view keyPath) {
    for (const GTLValue& element : array)
        if (AreEqualOrBothNil(valueForKeyPath(element, keyPath), value)) return element;
    return {};
}

std::string GTLUtilities::MIMETypeForFileAtPath(const std::filesystem::path& path, std::string_view defaultMIMEType) {
    if (auto type = platform::TypeIdentifiers::mimeTypeForPath(path)) return *type;
    return std::string(defaultMIMEType);
}

std::string FrameworkVersionString() {
    constexpr int kMajor = 2, kMinor = 0;
    return fmt::format("{}.{}", kMajor, kMinor);
}

bool AreEqualOrBothNil(const GTLValue& a, const GTLValue& b) { return a == b; }

Value DecimalNumberFromString(const Value& value) {
    if (!value.isString()) return value;
    const std::string& text = value.asString();
    NumberShape shape = shapeOf(text);
    if (!shape.valid) return value;
    std::string_view digits = withoutPlus(text);
    // Integral text tries int64 first and uint64 only when that fails, so "18446744073709551615"
    // becomes unsigned, while "-9223372036854775809" fits neither and stays decimal text.
    if (shape.integral) {
        if (auto i = integerPart<std::int64_t>(digits)) return Value(*i);
        if (auto u = integerPart<std::uint64_t>(digits)) return Value(*u);
    }
    // Fractions, exponents and integers out of range keep their text without a leading "+", so
    // "+1.50" becomes the decimal "1.50".
    return Value(platform::Decimal{std::string(digits)});
}

std::optional<std::int64_t> GTLInt64FromNumber(const Value& number) { return integerFromNumber<std::int64_t>(number); }

std::optional<std::uint64_t> GTLUInt64FromNumber(const Value& number) {
    return integerFromNumber<std::uint64_t>(number);
}

std::optional<double> GTLDoubleFromNumber(const Value& number) {
    switch (number.type()) {
        case Value::Type::Bool: return number.asBool() ? 1.0 : 0.0;
        case Value::Type::Integer:
            // Integers beyond 2^53 may be rounded by the conversion to double.
            return number.isUnsigned() ? static_cast<double>(number.asUInt()) : static_cast<double>(number.asInt());
        case Value::Type::Real: return number.asReal();
        case Value::Type::Decimal: {
            // Malformed decimal text gives nothing rather than whatever strtod would read from its
            // start.
            if (!shapeOf(number.asDecimal().text).valid) return std::nullopt;
            std::string copy(withoutPlus(number.asDecimal().text));
            return std::strtod(copy.c_str(), nullptr);
        }
        default: return std::nullopt;
    }
}

std::optional<std::string> GTLTextFromNumber(const Value& number) {
    switch (number.type()) {
        case Value::Type::Integer:
        case Value::Type::Real:
        // Booleans give nothing here, unlike in the integer and double conversions.
        case Value::Type::Decimal: return number.toString();
        default: return std::nullopt;
    }
}
