/*
 * Converts between "&"-joined query strings and dictionary Values. When writing, non-string values
 * get their own text form.
 */
#include "NSDictionaryDropbox.h"

#include "MPURLEscapingAdditions.h"
#include "platform/PercentEncoding.h"

using namespace platform;

namespace {

std::string descriptionOf(const Value& value) {
    if (value.isString()) return value.asString();
    // Booleans become "1" and "0", and integers become decimal digits with their sign kind kept;
    // every other kind falls back to its description.
    if (value.isBool()) return value.asBool() ? "1" : "0";
    if (value.isInteger()) return value.isUnsigned() ? std::to_string(value.asUInt()) : std::to_string(value.asInt());
    return value.description();
}

}  // namespace

Value dictionaryWithQueryString(std::string_view query) {
    Value out = Value::dictionary();
    std::size_t start = 0;
    // The "<=" lets the empty piece after a trailing "&" be visited. In "a=1&", the last piece
    // starts at 4, has no "=", and start then becomes 5, which ends the loop.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view value = piece.substr(equals + 1);
        // For "a=b=c", only "b" is kept as the value.
        value = value.substr(0, value.find('='));  // the second part only
        auto decoded = percentDecode(value, {.requireUTF8 = true});
        if (!decoded) continue;
        // Only the value is unescaped; the key is stored as it was written.
        out.set(piece.substr(0, equals), *decoded);
        // This break covers a last piece that was stored; the continue paths above end the loop
        // through start instead.
        if (end == query.size()) break;
    }
    return out;
}

std::string urlRepresentation(const Value& dictionary) {
    std::string out;
    if (!dictionary.isDictionary()) return out;
    for (const auto& [key, value] : dictionary.asDictionary()) {
        if (!out.empty()) out += '&';
        out += stringByAddingURIPercentEscapesUsingEncoding(key);
        out += '=';
        out += stringByAddingURIPercentEscapesUsingEncoding(descriptionOf(value));
    }
    return out;
}
