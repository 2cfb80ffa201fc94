#pragma once

// The server's structured error (a JSON-RPC "error" object): code, message
// and the entries of "data"; and its form as an error value.
//
// The error value carries the error object as its JSON dictionary under
// "GTLStructuredError" (an error's user info holds JSON values only);
// underlyingObjectForError() makes the object again over that same
// dictionary.

#include <memory>

#include "google/GTLErrorObjectData.h"
#include "google/GTLObject.h"
#include "platform/Error.h"

#define GTL_ERROR_OBJECT_PROPERTIES(P) \
    P(Number, code, Code)              \
    P(String, message, Message)        \
    P(ArrayOf(GTLErrorObjectData), data, Data)

class GTLErrorObject : public GTLObject {
    GTL_OBJECT_CLASS(GTLErrorObject)
    GTL_PROPERTIES(GTL_ERROR_OBJECT_PROPERTIES)

    static constexpr std::string_view kErrorDomain = "com.google.GTLJSONRPCErrorDomain";
    static constexpr std::string_view kStructuredErrorKey = "GTLStructuredError";

    // An error in "com.google.GTLJSONRPCErrorDomain" with the integer value of
    // code, the object under "GTLStructuredError" and, when there is a
    // message, the message under "error" and "(message)" as the failure
    // reason.
    platform::Error foundationError() const;
    // The error object an error carries; nullptr when it carries none.
    static std::shared_ptr<GTLErrorObject> underlyingObjectForError(const platform::Error& error);
};
