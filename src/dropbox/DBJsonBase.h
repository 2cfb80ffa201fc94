#pragma once

// What the Dropbox library's JSON parser and writer share: the error trace
// of the last call and the nesting limit (platform::JSONErrorTrace, which
// the Google library's JSON code stands on too).
//
// Errors are in the domain "org.venthold.JSON.ErrorDomain" with codes 1-12.
// After a failed call the trace holds every error of that call, innermost
// first, each chained to the one before it; after a call that succeeded it
// is empty. maxDepth is 512 unless set; 0 lifts our limit, but the core's
// hard limit of 10,000 levels still holds (reported as code 7), so no text
// can exhaust the stack.

#include "platform/json/JSONErrorTrace.h"

class DBJsonBase : public platform::JSONErrorTrace {};
