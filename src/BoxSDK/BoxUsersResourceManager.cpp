/*
 * Issues the user endpoints. Each public call builds the resource URL and takes the query and, for
 * POST and PUT, the body from the same request builder. It wraps the result in a typed JSON
 * operation and hands that to enqueued, returning the operation so the caller can keep or cancel
 * it. Successful responses become BoxUser models, or a collection for the listing; DELETE reports
 * the user ID it removed.
 */
#include "BoxUsersResourceManager.h"

#include "BoxUser.h"

using namespace platform;

// Specialises the generic model operation to BoxUser, so the success block receives a parsed user.
// It only builds the operation, and enqueuing is left to the caller.
std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::userOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxUserSuccessBlock success, BoxJSONFailureBlock failure, bool mini) const {
    return modelOperationWithURL<BoxUser>(url, method, queryStringParameters, body, std::move(success),
                                          std::move(failure), mini);
}

std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::userInfoWithID(std::string_view userID,
                                                                             const Builder& builder,
                                                                             BoxUserSuccessBlock success,
                                                                             BoxJSONFailureBlock failure) {
    // GET sends an empty Value as its body; only the builder's query parameters shape the request.
    return enqueued(userOperationWithURL(URLWithResource("users", userID), "GET", queryOf(builder.get()), Value(),
                                         std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::userInfos(const Builder& builder,
                                                                        BoxCollectionSuccessBlock success,
                                                                        BoxJSONFailureBlock failure) {
    // The listing uses the collection operation, so success receives the collection and no single
    // BoxUser is built.
    return enqueued(collectionOperationWithURL(URLWithResource("users"), "GET", queryOf(builder.get()), Value(),
                                               std::move(success), std::move(failure)));
}

std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::createUserWithRequestBuilder(
    const Builder& builder, BoxUserSuccessBlock success, BoxJSONFailureBlock failure) {
    // The same builder supplies both the query string and the JSON body, the latter from
    // BoxUsersRequestBuilder::bodyParameters.
    return enqueued(userOperationWithURL(URLWithResource("users"), "POST", queryOf(builder.get()),
                                         bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::editUserWithID(std::string_view userID,
                                                                             const Builder& builder,
                                                                             BoxUserSuccessBlock success,
                                                                             BoxJSONFailureBlock failure) {
    // PUT on the user's own URL, where the body carries only the fields set on the builder.
    return enqueued(userOperationWithURL(URLWithResource("users", userID), "PUT", queryOf(builder.get()),
                                         bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxUsersResourceManager::deleteUserWithID(std::string_view userID,
                                                                               const Builder& builder,
                                                                               BoxDeleteSuccessBlock success,
                                                                               BoxJSONFailureBlock failure) {
    // The ID is copied into a std::string for the delete operation, because the string_view passed
    // in need not outlive the call.
    return enqueued(deleteOperationWithURL(URLWithResource("users", userID), "DELETE", queryOf(builder.get()), Value(),
                                           std::move(success), std::move(failure), std::string(userID)));
}
