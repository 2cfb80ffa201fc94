/*
 * Builds and takes apart the query strings of the library's URLs. Parameters are escaped and
 * joined in order, then appended to a path with "?" or "&". Queries are split back into a
 * dictionary of percent-unescaped values. A relative path that URL parsing refuses still yields
 * its query, cut at a "#".
 */
#include "UrlHelper.h"

#include "StringHelper.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"

using namespace platform;

std::string UrlHelper::escapeComponent(std::string_view text) { return percentEncode(text, kUnreservedSet); }

std::string UrlHelper::encodeUrlParameters(const Parameters& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out += '&';
        out += escapeComponent(name);
        out += '=';
        out += escapeComponent(value);
    }
    return out;
}

Value UrlHelper::decodeUrlParameters(std::string_view query) {
    Value result = Value::dictionary();
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // With no "&" left, the whole rest is the last pair and the loop ends. Empty pairs, as in
        // "a=1&&b=2", are skipped.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // A pair without "=" gives its whole text as the key and an empty value: "flag&x=1" yields
        // flag "" and x "1". The key is not unescaped.
        const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto decoded = percentDecode(raw);
        result.set(key, Value(decoded ? *decoded : std::string(raw)));
    }
    return result;
}

std::string UrlHelper::appendQueryString(std::string_view query, std::string_view path) {
    // Any occurrence of the encoded query in the path counts: appending "x=1" to "f?x=1&y=2"
    // returns the path unchanged.
    if (query.empty() || path.find(query) != std::string_view::npos) return std::string(path);
    std::string out(path);
    // For example, "a=1" on "files" gives "files?a=1", and on "files?b=2" gives "files?b=2&a=1".
    out += path.find('?') == std::string_view::npos ? '?' : '&';
    out += query;
    return out;
}

std::optional<URL> UrlHelper::constructUrl(std::string_view path, const Parameters& parameters) {
    if (parameters.empty()) return URL::parse(path);
    return URL::parse(appendQueryString(encodeUrlParameters(parameters), path));
}

Value UrlHelper::parseUrl(const URL& url) { return decodeUrlParameters(url.query().value_or("")); }

std::string UrlHelper::getQueryString(std::string_view url) {
    auto parsed = URL::parse(url);
    if (!parsed) {
        // A relative path ("folder.1/files?x=1") is no URL on its own.
        const std::size_t q = url.find('?');
        if (q == std::string_view::npos) return "";
        std::string_view query = url.substr(q + 1);
        return std::string(query.substr(0, query.find('#')));
    }
    return parsed->query().value_or("");
}

bool UrlHelper::isFullUrl(std::string_view text) {
    if (StringHelper::isNullOrEmpty(text)) return false;
    const std::string_view trimmed = trimASCIIWhitespace(text);
    return hasPrefixIgnoringASCIICase(trimmed, "http:") || hasPrefixIgnoringASCIICase(trimmed, "https:");
}
