#pragma once

// URL helpers of the OAuth toolkit: adding parameters to a URL's query,
// dropping the query, the normalised text the base string signs, and the
// domain match that picks an authentication method.

#include <string>
#include <string_view>
#include <vector>

#include "MPURLRequestParameter.h"
#include "platform/URL.h"
#include "platform/Value.h"

// The URL's own query parameters (when it has a "?") come first, then the
// given ones: "base?params" (a bare "?" when there is none at all).
platform::URL urlByAddingParameters(const platform::URL& url, const std::vector<MPURLRequestParameter>& parameters);
// The dictionary's entries plus the URL's query parameters (which win on
// equal names), in key order; the URL itself when it has no query and the
// dictionary is empty.
platform::URL urlByAddingParameterDictionary(const platform::URL& url, const platform::Value& dictionary);
// The text before the first "?" (the URL itself without one).
platform::URL urlByRemovingQuery(const platform::URL& url);
// The absolute text, with "/" added when path and query are both empty.
std::string absoluteNormalizedString(const platform::URL& url);
// The base string URI of RFC 5849 3.4.1.2: scheme and host in lower case,
// the port only when it is not the scheme's default, the path ("/" when
// empty), no query and no fragment.
std::string baseStringURI(const platform::URL& url);

// Whether the URL's host lies in `domain`: an IP address only when equal; a
// longer host when it ends with the domain; a host one character shorter
// when it equals the domain less its first character (".example.com"
// matches "example.com"), case ignored. A name equal to the domain does not
// match.
bool domainMatches(const platform::URL& url, std::string_view domain);
