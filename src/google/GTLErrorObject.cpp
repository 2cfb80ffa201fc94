/*
 * Converts a server error object to a platform error and back; the error's user info keeps the
 * object's JSON so underlyingObjectForError can rebuild the object from it.
 */
#include "google/GTLErrorObject.h"

#include <fmt/format.h>

#include "google/GTLUtilities.h"

GTL_DEFINE_CLASS(GTLErrorObject, GTLObject, GTL_ERROR_OBJECT_PROPERTIES)

platform::Error GTLErrorObject::foundationError() const {
    platform::Value userInfo = platform::Value::dictionary();
    // An object with no JSON stores an empty dictionary, which underlyingObjectForError still
    // accepts.
    userInfo.set(kStructuredErrorKey, JSON().isNull() ? platform::Value::dictionary() : JSON());
    if (auto text = message()) {
        userInfo.set("error", *text);
        userInfo.set(platform::kLocalizedFailureReasonKey, fmt::format("({})", *text));
    }
    auto number = code();
    // An absent code, or one GTLInt64FromNumber cannot convert, becomes 0.
    std::int64_t value = number ? GTLInt64FromNumber(*number).value_or(0) : 0;
    return platform::Error(std::string(kErrorDomain), value, std::move(userInfo));
}

std::shared_ptr<GTLErrorObject> GTLErrorObject::underlyingObjectForError(const platform::Error& error) {
    const platform::Value* structured = error.userInfo.get(kStructuredErrorKey);
    if (!structured || !structured->isDictionary()) return nullptr;
    return objectWithJSON(*structured);
}
