/*
 * Builds the form fields of an upload, each set only when the builder holds it, with dates as
 * text.
 */
#include "BoxFilesRequestBuilder.h"

using namespace platform;

Value BoxFilesRequestBuilder::multipartBodyParameters() const {
    Value body = Value::dictionary();
    if (parentID()) body.set("parent_id", *parentID());
    setDateStringIfNotNil(contentCreatedAt(), "content_created_at", body);
    setDateStringIfNotNil(contentModifiedAt(), "content_modified_at", body);
    return body;
}
