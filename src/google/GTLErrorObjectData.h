#pragma once

// One entry of a server error's "data" array: where and why a call failed.

#include "google/GTLObject.h"

#define GTL_ERROR_OBJECT_DATA_PROPERTIES(P) \
    P(String, domain, Domain)               \
    P(String, reason, Reason)               \
    P(String, message, Message)             \
    P(String, location, Location)

class GTLErrorObjectData : public GTLObject {
    GTL_OBJECT_CLASS(GTLErrorObjectData)
    GTL_PROPERTIES(GTL_ERROR_OBJECT_DATA_PROPERTIES)
};
