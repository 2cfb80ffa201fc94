/*
 * Builds one multipart part: the constructor renders the header map once into a text block kept
 * beside the body, and containsBytes searches both, which the document relies on when rejecting a
 * boundary candidate.
 */
#include "GTMMIMEPart.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/Text.h"

using namespace platform;

namespace {

bool contains(const Data& haystack, std::span<const std::uint8_t> needle) {
    // An empty needle counts as found, even in an empty haystack, where std::search alone would
    // return end.
    if (needle.empty()) return true;
    return std::search(haystack.begin(), haystack.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
           haystack.end();
}

}  // namespace

std::shared_ptr<GTMMIMEPart> GTMMIMEPart::partWithHeaders(const Headers& headers, Data body) {
    return std::make_shared<GTMMIMEPart>(headers, std::move(body));
}

GTMMIMEPart::GTMMIMEPart(const Headers& headers, Data body) : bodyData_(std::move(body)) {
    std::vector<const Headers::value_type*> sorted;
    for (const auto& entry : headers) sorted.push_back(&entry);
    // The map already orders names exactly; this reorders by lowercase name, and stable_sort keeps
    // names that differ only in case in map order, e.g. "A" before "a".
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return asciiLowercase(a->first) < asciiLowercase(b->first);
    });
    std::string text;
    for (const auto* entry : sorted) text += entry->first + ": " + entry->second + "\r\n";
    text += "\r\n";
    headerData_.assign(text.begin(), text.end());
}

bool GTMMIMEPart::containsBytes(std::span<const std::uint8_t> bytes) const {
    return contains(headerData_, bytes) || contains(bodyData_, bytes);
}
