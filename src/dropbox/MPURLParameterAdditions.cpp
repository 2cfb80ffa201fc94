/*
 * Rewrites URLs by splitting their absolute text at the first "?", decoding the query into
 * parameters, and joining the parts back into text that is parsed again. MPURLRequestParameter
 * does the decoding and the re-encoding, so a rebuilt query always ends up in the toolkit's
 * escaping. The file also makes the normalised texts that OAuth signs and the host test used for
 * domain matching. Each function works on its own copy of the URL's text and shares no state.
 */
#include "MPURLParameterAdditions.h"

#include <algorithm>

#include "MPURLEscapingAdditions.h"
#include "platform/Text.h"

namespace {

// When the rebuilt text does not parse, the caller gets the untouched URL back instead of an
// error.
platform::URL parsed(const std::string& text, const platform::URL& fallback) {
    auto url = platform::URL::parse(text);
    return url ? *url : fallback;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

platform::URL urlByAddingParameters(const platform::URL& url, const std::vector<MPURLRequestParameter>& parameters) {
    const std::string& text = url.absoluteString();
    const std::size_t mark = text.find('?');
    std::vector<MPURLRequestParameter> all;
    if (mark != std::string::npos) all = MPURLRequestParameter::parametersFromString(std::string_view(text).substr(mark + 1));
    all.insert(all.end(), parameters.begin(), parameters.end());
    return parsed(text.substr(0, mark) + "?" + MPURLRequestParameter::parameterStringForParameters(all), url);
}

platform::URL urlByAddingParameterDictionary(const platform::URL& url, const platform::Value& dictionary) {
    const std::string& text = url.absoluteString();
    const std::size_t mark = text.find('?');
    platform::Value merged = platform::Value::dictionary();
    if (dictionary.isDictionary()) {
        // The dictionary's entries are set first and the query's after them, so for a name in
        // both, the query's value is the one kept.
        for (const auto& [key, value] : dictionary.asDictionary()) merged.set(key, value);
    }
    if (mark == std::string::npos) {
        // The URL is returned unchanged only when there is no query and nothing to add; an
        // existing query is always re-encoded.
        if (merged.size() == 0) return url;
    } else {
        auto fromQuery = MPURLRequestParameter::parameterDictionaryFromString(std::string_view(text).substr(mark + 1));
        for (const auto& [key, value] : fromQuery.asDictionary()) merged.set(key, value);
    }
    return parsed(text.substr(0, mark) + "?" + MPURLRequestParameter::parameterStringForDictionary(merged), url);
}

platform::URL urlByRemovingQuery(const platform::URL& url) {
    const std::string& text = url.absoluteString();
    const std::size_t mark = text.find('?');
    if (mark == std::string::npos) return url;
    return parsed(text.substr(0, mark), url);
}

std::string absoluteNormalizedString(const platform::URL& url) {
    if (url.path().empty() && !url.query()) return url.absoluteString() + "/";
    return url.absoluteString();
}

std::string baseStringURI(const platform::URL& url) {
    const std::string scheme = lower(url.scheme());
    std::string text = scheme + "://";
    const std::string host = lower(url.host());
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (auto port = url.port()) {
        const bool isDefault = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
        if (!isDefault) text += ":" + std::to_string(*port);
    }
    text += url.path().empty() ? "/" : url.path();
    return text;
}

bool domainMatches(const platform::URL& url, std::string_view domain) {
    const std::string& host = url.host();
    if (isIPAddress(host) && host == domain) return true;
    if (host.size() > domain.size()) {
        const std::size_t at = host.find(domain);
        return at != std::string::npos && at + domain.size() == host.size();
    }
    // Domain ".example.com" (12 characters) with host "example.com" (11) compares "example.com" to
    // the host, lowered on both sides.
    if (host.size() + 1 == domain.size()) return lower(domain.substr(1)) == lower(host);
    return false;
}
