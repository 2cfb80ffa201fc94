/*
 * Turns each folder call into one API operation. The method picks the path under "folders", the
 * HTTP verb, and which parts of the builder go out, then passes the operation through enqueued()
 * and returns what that gives back. Reads, creation, edits, copies and restores parse the reply as
 * a full BoxFolder through folderOperationWithURL. The listing parses it as a BoxCollection. Both
 * deletes use deleteOperationWithURL, which is also given the folder id. GET and DELETE calls send
 * an empty Value as the body, and only the POST and PUT calls take the builder's body.
 */
#include "BoxFoldersResourceManager.h"

#include "BoxFolder.h"

using namespace platform;

// Fixes the generic model operation to BoxFolder and passes the mini flag through unchanged; every
// caller in this file passes false.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::folderOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxFolderSuccessBlock success, BoxJSONFailureBlock failure, bool mini) const {
    return modelOperationWithURL<BoxFolder>(url, method, queryStringParameters, body, std::move(success),
                                            std::move(failure), mini);
}

// The builder supplies only the query here; a GET carries an empty Value as its body.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::folderInfoWithID(std::string_view folderID,
                                                                                 const Builder& builder,
                                                                                 BoxFolderSuccessBlock success,
                                                                                 BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders", folderID), "GET", queryOf(builder.get()),
                                           Value(), std::move(success), std::move(failure), false));
}

// The path has no id, so anything that says where and what to create has to travel in the
// builder's query or body.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::createFolderWithRequestBuilder(
    const Builder& builder, BoxFolderSuccessBlock success, BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders"), "POST", queryOf(builder.get()),
                                           bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

// The reply is a page of items, not a folder, so this goes through collectionOperationWithURL,
// which takes no mini flag; every listing option comes from the builder's query.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::folderItemsWithID(std::string_view folderID,
                                                                                  const Builder& builder,
                                                                                  BoxCollectionSuccessBlock success,
                                                                                  BoxJSONFailureBlock failure) {
    return enqueued(collectionOperationWithURL(URLWithResource("folders", folderID, "items"), "GET",
                                               queryOf(builder.get()), Value(), std::move(success),
                                               std::move(failure)));
}

// PUT on the folder's own path, carrying both the builder's query and its body; the reply is
// parsed as a full folder.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::editFolderWithID(std::string_view folderID,
                                                                                 const Builder& builder,
                                                                                 BoxFolderSuccessBlock success,
                                                                                 BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders", folderID), "PUT", queryOf(builder.get()),
                                           bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

// No body is sent. deleteOperationWithURL takes the id as an owning std::string, so it is copied
// out of the string_view.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::deleteFolderWithID(std::string_view folderID,
                                                                                   const Builder& builder,
                                                                                   BoxDeleteSuccessBlock success,
                                                                                   BoxJSONFailureBlock failure) {
    return enqueued(deleteOperationWithURL(URLWithResource("folders", folderID), "DELETE", queryOf(builder.get()),
                                           Value(), std::move(success), std::move(failure), std::string(folderID)));
}

// POST to folders/{id}/copy with the builder's query and body; the reply is parsed as a BoxFolder
// like the other folder calls.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::copyFolderWithID(std::string_view folderID,
                                                                                 const Builder& builder,
                                                                                 BoxFolderSuccessBlock success,
                                                                                 BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders", folderID, "copy"), "POST",
                                           queryOf(builder.get()), bodyOf(builder.get()), std::move(success),
                                           std::move(failure), false));
}

// Same query-only GET as folderInfoWithID, aimed at the trash path of the folder.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::folderInfoFromTrashWithID(
    std::string_view folderID, const Builder& builder, BoxFolderSuccessBlock success, BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders", folderID, "trash"), "GET",
                                           queryOf(builder.get()), Value(), std::move(success), std::move(failure),
                                           false));
}

// Unlike the other two trash calls, the path has no "trash" segment; this POST differs from
// copyFolderWithID's only by lacking "copy", and the service receives whatever the builder puts in
// its body.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::restoreFolderFromTrashWithID(
    std::string_view folderID, const Builder& builder, BoxFolderSuccessBlock success, BoxJSONFailureBlock failure) {
    return enqueued(folderOperationWithURL(URLWithResource("folders", folderID), "POST", queryOf(builder.get()),
                                           bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

// Mirrors deleteFolderWithID with "trash" appended to the path, and again hands the copied id to
// the delete operation.
std::shared_ptr<BoxAPIJSONOperation> BoxFoldersResourceManager::deleteFolderFromTrashWithID(
    std::string_view folderID, const Builder& builder, BoxDeleteSuccessBlock success, BoxJSONFailureBlock failure) {
    return enqueued(deleteOperationWithURL(URLWithResource("folders", folderID, "trash"), "DELETE",
                                           queryOf(builder.get()), Value(), std::move(success), std::move(failure),
                                           std::string(folderID)));
}
