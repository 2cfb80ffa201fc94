/*
 * Turns each comment call into one JSON operation and queues it. The URL comes from
 * URLWithResource, and the query and body come from the builder through queryOf and bodyOf. The
 * reply becomes a BoxComment through modelOperationWithURL. Every call returns the operation that
 * enqueued gives back, so callers can hold on to it.
 */
#include "BoxCommentsResourceManager.h"

#include "BoxComment.h"

using namespace platform;

std::shared_ptr<BoxAPIJSONOperation> BoxCommentsResourceManager::commentOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxCommentSuccessBlock success, BoxJSONFailureBlock failure, bool mini) const {
    // Whether the reply becomes a full or a compact comment follows the mini flag. Every call
    // below passes false, so replies become full comments.
    return modelOperationWithURL<BoxComment>(url, method, queryStringParameters, body, std::move(success),
                                             std::move(failure), mini);
}

std::shared_ptr<BoxAPIJSONOperation> BoxCommentsResourceManager::commentInfoWithID(std::string_view commentID,
                                                                                   const Builder& builder,
                                                                                   BoxCommentSuccessBlock success,
                                                                                   BoxJSONFailureBlock failure) {
    // A GET carries no body, so an empty Value is passed.
    return enqueued(commentOperationWithURL(URLWithResource("comments", commentID), "GET", queryOf(builder.get()),
                                            Value(), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxCommentsResourceManager::createCommentWithRequestBuilder(
    const Builder& builder, BoxCommentSuccessBlock success, BoxJSONFailureBlock failure) {
    // Creation posts to the collection without an id; the builder's item and message form the
    // body.
    return enqueued(commentOperationWithURL(URLWithResource("comments"), "POST", queryOf(builder.get()),
                                            bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxCommentsResourceManager::editCommentWithID(std::string_view commentID,
                                                                                   const Builder& builder,
                                                                                   BoxCommentSuccessBlock success,
                                                                                   BoxJSONFailureBlock failure) {
    // An edit uses PUT on the comment's own URL, with the builder's body, such as a new message.
    return enqueued(commentOperationWithURL(URLWithResource("comments", commentID), "PUT", queryOf(builder.get()),
                                            bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxCommentsResourceManager::deleteCommentWithID(std::string_view commentID,
                                                                                     const Builder& builder,
                                                                                     BoxDeleteSuccessBlock success,
                                                                                     BoxJSONFailureBlock failure) {
    // The id is copied into an owned string, since the view passed in is only sure to live for
    // this call. No body goes with the DELETE.
    return enqueued(deleteOperationWithURL(URLWithResource("comments", commentID), "DELETE", queryOf(builder.get()),
                                           Value(), std::move(success), std::move(failure),
                                           std::string(commentID)));
}
