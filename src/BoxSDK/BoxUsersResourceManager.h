/*
 * Resource manager for enterprise users. Each call takes a shared request builder for its query
 * and body, plus success and failure blocks, and returns the operation it enqueued.
 */
#pragma once

// Users: GET users/{id} and users (a listing), POST users, PUT users/{id},
// DELETE users/{id}, under "<API base>/2.0/".

#include "BoxAPIResourceManager.h"
#include "BoxUsersRequestBuilder.h"

// Inherits URL building, enqueuing and the generic operation factories from BoxAPIResourceManager.
class BoxUsersResourceManager : public BoxAPIResourceManager {
public:
    using BoxAPIResourceManager::BoxAPIResourceManager;
    using Builder = std::shared_ptr<BoxUsersRequestBuilder>;

    // Public and const: it only constructs the operation, letting a caller set it up or enqueue it
    // itself.
    std::shared_ptr<BoxAPIJSONOperation> userOperationWithURL(const platform::URL& url, std::string_view method,
                                                              const platform::Value& queryStringParameters,
                                                              const platform::Value& body,
                                                              BoxUserSuccessBlock success,
                                                              BoxJSONFailureBlock failure, bool mini) const;

    std::shared_ptr<BoxAPIJSONOperation> userInfoWithID(std::string_view userID, const Builder& builder,
                                                        BoxUserSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> userInfos(const Builder& builder, BoxCollectionSuccessBlock success,
                                                   BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> createUserWithRequestBuilder(const Builder& builder,
                                                                      BoxUserSuccessBlock success,
                                                                      BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> editUserWithID(std::string_view userID, const Builder& builder,
                                                        BoxUserSuccessBlock success, BoxJSONFailureBlock failure);
    // Success receives the deleted user's ID rather than a model.
    std::shared_ptr<BoxAPIJSONOperation> deleteUserWithID(std::string_view userID, const Builder& builder,
                                                          BoxDeleteSuccessBlock success, BoxJSONFailureBlock failure);
};
