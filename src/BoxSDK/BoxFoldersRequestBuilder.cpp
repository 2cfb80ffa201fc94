/*
 * Builds folder request parameters on top of the item builder, adding the upload-by-mail access
 * setting to the body when one is set.
 */
#include "BoxFoldersRequestBuilder.h"

using namespace platform;

std::shared_ptr<BoxFoldersRequestBuilder> BoxFoldersRequestBuilder::withRecursiveKey(bool recursive) {
    return std::make_shared<BoxFoldersRequestBuilder>(
        Value::dictionary({{"recursive", recursive ? "true" : "false"}}));
}

std::optional<Value> BoxFoldersRequestBuilder::JSONLookup(std::string_view access) {
    if (access == "open" || access == "collaborators") return Value::dictionary({{"access", std::string(access)}});
    if (access == "disabled") return Value();
    return std::nullopt;
}

Value BoxFoldersRequestBuilder::bodyParameters() const {
    Value body = BoxItemsRequestBuilder::bodyParameters();
    // An unknown access string makes JSONLookup return no value, and that empty optional is what
    // setObjectIfNotNil receives.
    if (folderUploadEmailAccess_) setObjectIfNotNil(JSONLookup(*folderUploadEmailAccess_), "folder_upload_email", body);
    return body;
}
