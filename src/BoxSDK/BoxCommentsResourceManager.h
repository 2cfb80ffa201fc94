/*
 * Declares the comment calls of the resource manager: one shared maker of JSON operations and four
 * calls that each build, queue and return one operation. The builder passed in supplies the query
 * and, for create and edit, the body.
 */
#pragma once

// Comments: GET comments/{id}, POST comments, PUT comments/{id}, DELETE
// comments/{id}, under "<API base>/2.0/".

#include "BoxAPIResourceManager.h"
#include "BoxCommentsRequestBuilder.h"

class BoxCommentsResourceManager : public BoxAPIResourceManager {
public:
    using BoxAPIResourceManager::BoxAPIResourceManager;
    using Builder = std::shared_ptr<BoxCommentsRequestBuilder>;

    // Makes the operation without queueing it; mini picks compact or full BoxComment replies.
    std::shared_ptr<BoxAPIJSONOperation> commentOperationWithURL(const platform::URL& url, std::string_view method,
                                                                 const platform::Value& queryStringParameters,
                                                                 const platform::Value& body,
                                                                 BoxCommentSuccessBlock success,
                                                                 BoxJSONFailureBlock failure, bool mini) const;

    // Fetches one comment in full; only the builder's query parameters are used.
    std::shared_ptr<BoxAPIJSONOperation> commentInfoWithID(std::string_view commentID, const Builder& builder,
                                                           BoxCommentSuccessBlock success,
                                                           BoxJSONFailureBlock failure);
    // Takes no id: the new comment's item and message come from the builder's body.
    std::shared_ptr<BoxAPIJSONOperation> createCommentWithRequestBuilder(const Builder& builder,
                                                                         BoxCommentSuccessBlock success,
                                                                         BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> editCommentWithID(std::string_view commentID, const Builder& builder,
                                                           BoxCommentSuccessBlock success,
                                                           BoxJSONFailureBlock failure);
    // Its success block is a delete block rather than a comment block, and the operation is given
    // the comment's id.
    std::shared_ptr<BoxAPIJSONOperation> deleteCommentWithID(std::string_view commentID, const Builder& builder,
                                                             BoxDeleteSuccessBlock success,
                                                             BoxJSONFailureBlock failure);
};
