/*
 * Declares the folder manager, which reuses every constructor of BoxAPIResourceManager and adds
 * one method per folder endpoint plus the shared folderOperationWithURL step. Each endpoint method
 * takes a Builder and two callbacks. The first is a success block whose type matches what the
 * reply is parsed into. The second is a failure block of the common JSON kind. Each one returns
 * the operation it made, so the caller keeps a handle to it.
 */
#pragma once

// Folders: information, items (a page of a listing), creation, changes,
// copies, deletion, and the trash. Paths under "<API base>/2.0/":
//
//   folderInfoWithID              GET    folders/{id}            BoxFolder
//   createFolderWithRequestBuilder POST  folders                 BoxFolder
//   folderItemsWithID             GET    folders/{id}/items      BoxCollection
//   editFolderWithID              PUT    folders/{id}            BoxFolder
//   deleteFolderWithID            DELETE folders/{id}            the id
//   copyFolderWithID              POST   folders/{id}/copy       BoxFolder
//   folderInfoFromTrashWithID     GET    folders/{id}/trash      BoxFolder
//   restoreFolderFromTrashWithID  POST   folders/{id}            BoxFolder
//   deleteFolderFromTrashWithID   DELETE folders/{id}/trash      the id
//
// The builder gives the query (every request) and the body (POST and PUT).

#include "BoxAPIResourceManager.h"
#include "BoxFoldersRequestBuilder.h"

// Builder is the single request-builder type for every folder call, so folder-only settings such
// as upload-by-mail access or the recursive flag can be set on a builder passed to any of them.
class BoxFoldersResourceManager : public BoxAPIResourceManager {
public:
    using BoxAPIResourceManager::BoxAPIResourceManager;
    using Builder = std::shared_ptr<BoxFoldersRequestBuilder>;

    // Public and const because it only builds the operation; unlike the endpoint methods, it
    // returns it without passing it through enqueued().
    std::shared_ptr<BoxAPIJSONOperation> folderOperationWithURL(const platform::URL& url, std::string_view method,
                                                                const platform::Value& queryStringParameters,
                                                                const platform::Value& body,
                                                                BoxFolderSuccessBlock success,
                                                                BoxJSONFailureBlock failure, bool mini) const;

    // The success block receives a full BoxFolder, since the mini flag is false.
    std::shared_ptr<BoxAPIJSONOperation> folderInfoWithID(std::string_view folderID, const Builder& builder,
                                                          BoxFolderSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> createFolderWithRequestBuilder(const Builder& builder,
                                                                        BoxFolderSuccessBlock success,
                                                                        BoxJSONFailureBlock failure);
    // The only call whose success block is given a BoxCollection rather than a folder.
    std::shared_ptr<BoxAPIJSONOperation> folderItemsWithID(std::string_view folderID, const Builder& builder,
                                                           BoxCollectionSuccessBlock success,
                                                           BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> editFolderWithID(std::string_view folderID, const Builder& builder,
                                                          BoxFolderSuccessBlock success, BoxJSONFailureBlock failure);
    // Takes a delete-kind success block; the folder id passed here is also handed to the delete
    // operation.
    std::shared_ptr<BoxAPIJSONOperation> deleteFolderWithID(std::string_view folderID, const Builder& builder,
                                                            BoxDeleteSuccessBlock success,
                                                            BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> copyFolderWithID(std::string_view folderID, const Builder& builder,
                                                          BoxFolderSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> folderInfoFromTrashWithID(std::string_view folderID, const Builder& builder,
                                                                   BoxFolderSuccessBlock success,
                                                                   BoxJSONFailureBlock failure);
    // The one trash call whose path lacks the "trash" segment; it posts the builder's body to the
    // folder's own path.
    std::shared_ptr<BoxAPIJSONOperation> restoreFolderFromTrashWithID(std::string_view folderID,
                                                                      const Builder& builder,
                                                                      BoxFolderSuccessBlock success,
                                                                      BoxJSONFailureBlock failure);
    // Like deleteFolderWithID, it takes a delete-kind success block and hands the folder id to the
    // operation.
    std::shared_ptr<BoxAPIJSONOperation> deleteFolderFromTrashWithID(std::string_view folderID,
                                                                     const Builder& builder,
                                                                     BoxDeleteSuccessBlock success,
                                                                     BoxJSONFailureBlock failure);
};
