/*
 * Encodes, orders and converts OAuth request parameters between query strings, dictionaries and
 * lists. Both query readers share one scanner that calls back once per name/value pair with both
 * sides percent-decoded and "+" left as written. The writers turn a dictionary into parameters in
 * key order and join their escaped "name=value" forms with "&". Reading and writing are not
 * symmetric: an absent value is read back as an empty one once it has been written.
 */
#include "MPURLRequestParameter.h"

#include <fmt/format.h>

#include "MPURLEscapingAdditions.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"

namespace {

// Only these six characters are skipped; any other space-like character stays part of the token.
bool isScannerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The query scanner: blanks in front of each token skipped, the name up to
// "=", the value up to "&".
template <typename Visit>
void scanQuery(std::string_view query, Visit visit) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < query.size() && isScannerBlank(query[i])) ++i;
    };
    // Takes the text up to stop and steps over the stop character itself; at the end of the input
    // it returns the rest. Because the name runs to the first "=", "a&b=2" yields the single name
    // "a&b" with value "2", and "a=1&b" yields "b" with value "".
    auto upTo = [&](char stop) {
        const std::size_t start = i;
        while (i < query.size() && query[i] != stop) ++i;
        std::string_view token = query.substr(start, i - start);
        if (i < query.size()) ++i;  // the delimiter
        return token;
    };
    while (true) {
        skipBlanks();
        // Trailing blanks end the loop, and an empty or all-blank query yields no pairs.
        if (i >= query.size()) break;
        std::string_view name = upTo('=');
        skipBlanks();
        std::string_view raw = upTo('&');
        std::optional<std::string> value;
        // A value whose escapes do not decode to UTF-8 is passed on as absent rather than dropped.
        if (auto decoded = platform::percentDecode(raw, {.plusAsSpace = false, .requireUTF8 = true})) value = *decoded;
        // Names are decoded as well (RFC 5849, 3.4.1.3.1); one that is not a
        // valid escape stays as written.
        auto decodedName = platform::percentDecode(name, {.plusAsSpace = false, .requireUTF8 = true});
        visit(decodedName ? *decodedName : std::string(name), std::move(value));
    }
}

}  // namespace

std::string MPURLRequestParameter::URLEncodedParameterString() const {
    // An absent value is written like an empty one, as "name=".
    return stringByAddingURIPercentEscapesUsingEncoding(name_) + "=" +
           stringByAddingURIPercentEscapesUsingEncoding(value_.value_or(""));
}

int MPURLRequestParameter::compare(const MPURLRequestParameter& other) const {
    // Values are compared only when the names are equal, and an absent value sorts as "".
    if (int byName = platform::compareUTF16Order(name_, other.name_); byName != 0) return byName;
    return platform::compareUTF16Order(value_.value_or(""), other.value_.value_or(""));
}

std::string MPURLRequestParameter::description() const {
    // The address makes two equal parameters distinguishable; className() lets a subclass put its
    // own name here.
    return fmt::format("<{}: {} {}>", className(), static_cast<const void*>(this), URLEncodedParameterString());
}

std::vector<MPURLRequestParameter> MPURLRequestParameter::parametersFromString(std::string_view query) {
    std::vector<MPURLRequestParameter> parameters;
    scanQuery(query, [&](std::string name, std::optional<std::string> value) {
        parameters.emplace_back(std::move(name), std::move(value));
    });
    return parameters;
}

platform::Value MPURLRequestParameter::parameterDictionaryFromString(std::string_view query) {
    platform::Value dictionary = platform::Value::dictionary();
    scanQuery(query, [&](std::string name, std::optional<std::string> value) {
        // An absent value becomes a null entry, and a repeated name overwrites the earlier entry.
        dictionary.set(name, value ? platform::Value(*value) : platform::Value());
    });
    return dictionary;
}

std::vector<MPURLRequestParameter> MPURLRequestParameter::parametersFromDictionary(const platform::Value& dictionary) {
    std::vector<MPURLRequestParameter> parameters;
    if (!dictionary.isDictionary()) return parameters;
    for (const auto& [key, value] : dictionary.asDictionary()) {
        // Null entries become absent values, which later encode as "name="; any other entry goes
        // through toString.
        parameters.emplace_back(key, value.isNull() ? std::nullopt : std::optional<std::string>(value.toString()));
    }
    return parameters;
}

std::string MPURLRequestParameter::parameterStringForParameters(const std::vector<MPURLRequestParameter>& parameters) {
    std::string text;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // The separator goes before every parameter but the first, so an empty list gives "" and
        // one parameter gives no "&".
        if (i > 0) text += '&';
        text += parameters[i].URLEncodedParameterString();
    }
    return text;
}

std::string MPURLRequestParameter::parameterStringForDictionary(const platform::Value& dictionary) {
    return parameterStringForParameters(parametersFromDictionary(dictionary));
}
