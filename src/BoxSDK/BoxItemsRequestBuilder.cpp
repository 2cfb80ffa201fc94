/*
 * Builds the JSON body for a file or folder request from whichever fields were set, leaving every
 * unset field out of the body.
 */
#include "BoxItemsRequestBuilder.h"

using namespace platform;

Value BoxItemsRequestBuilder::bodyParameters() const {
    Value body = Value::dictionary();
    if (parentID_) body.set("parent", Value::dictionary({{"id", *parentID_}}));
    if (name_) body.set("name", *name_);
    if (description_) body.set("description", *description_);
    setDateStringIfNotNil(contentCreatedAt_, "content_created_at", body);
    setDateStringIfNotNil(contentModifiedAt_, "content_modified_at", body);
    if (sharedLink_) body.set("shared_link", sharedLink_->bodyParameters());
    return body;
}
