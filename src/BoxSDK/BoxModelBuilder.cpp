/*
 * Emits only the id and type that were set, giving an empty object when neither was.
 */
#include "BoxModelBuilder.h"

using namespace platform;

Value BoxModelBuilder::bodyParameters() const {
    Value body = Value::dictionary();
    if (modelID_) body.set("id", *modelID_);
    if (type_) body.set("type", *type_);
    return body;
}
