#pragma once

// Query strings of the library's URLs and form bodies.
//
// Names and values are escaped as URL components: everything but letters,
// digits and "-._~" is percent-escaped as UTF-8, so a token holding "+",
// "/" or "=" and a value holding "&" arrive as they were sent (a "+" left
// as it is reads as a blank at the other end, an "&" splits the value).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/URL.h"
#include "platform/Value.h"

class UrlHelper {
public:
    // Parameters in the order given.
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    // encodeUrlParameters: name=value pairs joined with "&".
    static std::string encodeUrlParameters(const Parameters& parameters);
    // decodeUrlParameters: split at "&" and the first "="; values
    // percent-unescaped (a value that does not unescape stays as it came).
    static platform::Value decodeUrlParameters(std::string_view query);
    // constructUrl:params: the path with the encoded parameters appended;
    // nothing when the result is no URL.
    static std::optional<platform::URL> constructUrl(std::string_view path, const Parameters& parameters);
    // appendQueryString:toPath: an empty query, or one the path already
    // holds, leaves the path as it is; else "?" (or "&" when the path has a
    // query) and the query.
    static std::string appendQueryString(std::string_view query, std::string_view path);
    // parseUrl: the decoded query of a URL.
    static platform::Value parseUrl(const platform::URL& url);
    // getQueryString: the query of URL text ("" for none).
    static std::string getQueryString(std::string_view url);
    // isFullUrl: not blank, and after trimming white space it starts with
    // "http:" or "https:".
    static bool isFullUrl(std::string_view text);
    // A value escaped as one URL component.
    static std::string escapeComponent(std::string_view text);
};
