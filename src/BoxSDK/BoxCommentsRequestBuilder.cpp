/*
 * Builds a comment's JSON body, leaving out each field that is unset.
 */
#include "BoxCommentsRequestBuilder.h"

using namespace platform;

Value BoxCommentsRequestBuilder::bodyParameters() const {
    Value body = Value::dictionary();
    if (item_) body.set("item", item_->bodyParameters());
    if (message_) body.set("message", *message_);
    return body;
}
