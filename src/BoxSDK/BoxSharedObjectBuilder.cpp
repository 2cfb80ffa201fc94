/*
 * Turns the shared-link settings into a request body, with JSONLookup mapping each three-valued
 * permission flag to a JSON boolean or to nothing.
 */
#include "BoxSharedObjectBuilder.h"

using namespace platform;

std::optional<Value> BoxSharedObjectBuilder::JSONLookup(int flag) {
    if (flag == kOn) return Value(true);
    if (flag == kOff) return Value(false);
    return std::nullopt;
}

Value BoxSharedObjectBuilder::bodyParameters() const {
    Value body = Value::dictionary();
    if (access_) body.set("access", *access_);
    setDateStringIfNotNil(unsharedAt_, "unshared_at", body);
    // A flag holding a value other than kOn or kOff still opens "permissions", but JSONLookup
    // gives it no JSON value.
    if (canDownload_ != kNotSet || canPreview_ != kNotSet) {
        Value permissions = Value::dictionary();
        setObjectIfNotNil(JSONLookup(canDownload_), "can_download", permissions);
        setObjectIfNotNil(JSONLookup(canPreview_), "can_preview", permissions);
        body.set("permissions", permissions);
    }
    return body;
}
