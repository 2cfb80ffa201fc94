/*
 * Percent-escapes text, or a URL's absolute text, with the platform's unreserved set, and tests
 * whether text is a four-part dotted run of small decimal numbers.
 */
#include "MPURLEscapingAdditions.h"

#include "platform/PercentEncoding.h"

std::string stringByAddingURIPercentEscapesUsingEncoding(std::string_view text) {
    return platform::percentEncode(text, platform::kUnreservedSet);
}

std::string stringByAddingURIPercentEscapesUsingEncoding(const platform::URL& url) {
    return stringByAddingURIPercentEscapesUsingEncoding(url.absoluteString());
}

bool isIPAddress(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // The part is counted before its digits are read, so a fifth part fails at once whatever
        // it holds.
        if (++parts > 4) return false;
        unsigned long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checking after each digit keeps value small, so a long run of digits fails here
            // instead of overflowing.
            if (value > 254) return false;
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}
