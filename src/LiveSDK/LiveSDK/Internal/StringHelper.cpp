/*
 * A missing string, or one that is empty after trimming ASCII white space, counts as blank.
 */
#include "StringHelper.h"

#include "platform/Text.h"

bool StringHelper::isNullOrEmpty(std::optional<std::string_view> text) {
    return !text || platform::trimASCIIWhitespace(*text).empty();
}
