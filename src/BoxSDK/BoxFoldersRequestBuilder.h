#pragma once

// Folders: the item fields and "folder_upload_email" ("open" and
// "collaborators" give {"access": ...}, "disabled" gives JSON null, which
// turns the folder's upload address off). A builder made with
// withRecursiveKey() sends "recursive=true" or "recursive=false" (deleting a
// folder that holds items needs true).

#include "BoxItemsRequestBuilder.h"

class BoxFoldersRequestBuilder : public BoxItemsRequestBuilder {
public:
    using BoxItemsRequestBuilder::BoxItemsRequestBuilder;
    static std::shared_ptr<BoxFoldersRequestBuilder> withRecursiveKey(bool recursive);

    const std::optional<std::string>& folderUploadEmailAccess() const { return folderUploadEmailAccess_; }
    void setFolderUploadEmailAccess(std::optional<std::string> access) { folderUploadEmailAccess_ = std::move(access); }

    // The JSON value of an access setting; none for an unknown one.
    static std::optional<platform::Value> JSONLookup(std::string_view access);

    platform::Value bodyParameters() const override;

private:
    std::optional<std::string> folderUploadEmailAccess_;
};
