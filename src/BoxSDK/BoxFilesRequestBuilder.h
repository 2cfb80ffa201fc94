#pragma once

// Files: the item fields as JSON, and for uploads the form fields
// "parent_id", "content_created_at" and "content_modified_at".

#include "BoxItemsRequestBuilder.h"

class BoxFilesRequestBuilder : public BoxItemsRequestBuilder {
public:
    using BoxItemsRequestBuilder::BoxItemsRequestBuilder;

    platform::Value multipartBodyParameters() const;
};
