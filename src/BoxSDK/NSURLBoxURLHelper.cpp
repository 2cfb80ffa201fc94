/*
 * Splits the URL's query into a dictionary of raw keys and values.
 */
#include "NSURLBoxURLHelper.h"

#include <string_view>

platform::Value box_queryDictionary(const platform::URL& url) {
    platform::Value result = platform::Value::dictionary();
    if (!url.query()) return result;
    std::string_view rest = *url.query();
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pieces, as from "a=1&&b=2" or a trailing "&", add no key.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            result.set(piece, std::string());
        } else {
            // Only the first "=" splits: "k=a=b" gives key "k" with value "a=b".
            result.set(piece.substr(0, eq), std::string(piece.substr(eq + 1)));
        }
    }
    return result;
}
