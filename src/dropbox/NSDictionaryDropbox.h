#pragma once

// Query strings and dictionaries of texts.

#include <string>
#include <string_view>

#include "platform/Value.h"

// "a=1&b=x%20y" as {"a": "1", "b": "x y"}: each "&"-separated piece split at
// "=", the value unescaped as UTF-8; later keys replace earlier ones. A
// piece without "=", or whose value does not unescape to UTF-8, is left out.
platform::Value dictionaryWithQueryString(std::string_view query);
// The dictionary as "key=value&..." in key order, keys and values (as text)
// escaped: only A-Z a-z 0-9 - . _ ~ stay as they are. "" for an empty one.
std::string urlRepresentation(const platform::Value& dictionary);
