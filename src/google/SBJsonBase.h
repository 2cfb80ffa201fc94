#pragma once

// What the JSON parser and writer of the Google library share: the error
// trace of the last call (domain "org.venthold.JSON.ErrorDomain", codes
// 1-12, innermost first) and the nesting limit, 512 unless set. The Dropbox
// library's JSON code reports its failures the same way; both stand on
// platform::JSONErrorTrace.

#include "platform/json/JSONErrorTrace.h"

class SBJsonBase : public platform::JSONErrorTrace {};
