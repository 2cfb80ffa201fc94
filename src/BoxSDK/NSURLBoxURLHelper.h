#pragma once

// The query of a URL as a dictionary, for the OAuth 2 redirect: the query is
// split at "&", each piece at its first "="; the text before it is the key,
// the rest the value (a piece without "=" is a key with the empty value);
// later keys win over earlier ones. Keys and values stay as they were sent,
// percent escapes included. A URL without a query gives an empty dictionary.

#include "platform/URL.h"
#include "platform/Value.h"

platform::Value box_queryDictionary(const platform::URL& url);
