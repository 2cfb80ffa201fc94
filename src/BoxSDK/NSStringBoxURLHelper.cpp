/*
 * Percent-encodes the text when asked, else copies it unchanged.
 */
#include "NSStringBoxURLHelper.h"

#include "platform/PercentEncoding.h"

std::string box_stringWithString(std::string_view string, bool URLEncoded) {
    if (!URLEncoded) return std::string(string);
    return platform::percentEncode(string, platform::kUnreservedSet);
}
