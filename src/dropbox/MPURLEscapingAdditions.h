#pragma once

// Percent escaping of the OAuth toolkit, and the IP-address test that
// domain matching uses.

#include <string>
#include <string_view>

#include "platform/URL.h"

// Every byte of the UTF-8 text except A-Z a-z 0-9 - . _ ~ becomes "%" and
// two upper-case hexadecimal digits. "%" is escaped too (RFC 5849, 3.6): a
// Dropbox name "a%2Fb" must reach the server as those five characters.
std::string stringByAddingURIPercentEscapesUsingEncoding(std::string_view text);
// The same for a URL's absolute text.
std::string stringByAddingURIPercentEscapesUsingEncoding(const platform::URL& url);

// Four "."-separated parts of digits 0-9 only (an empty part passes), each
// at most 254: "1.2.3.4" yes; "1.2.3.255", "1.2.3", "1.2.3.a" no.
bool isIPAddress(std::string_view text);
