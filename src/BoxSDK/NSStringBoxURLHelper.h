#pragma once

// Text for URLs of the Box API. With URLEncoded, every byte but the
// unreserved characters (A-Z a-z 0-9 - . _ ~) is percent-escaped as UTF-8,
// so that the result can stand as one query key or value, one form field or
// one path segment whatever the text holds ("&", "=", "/", "?", "#", "%").
// Without it the text is answered as it is.

#include <string>
#include <string_view>

std::string box_stringWithString(std::string_view string, bool URLEncoded);
