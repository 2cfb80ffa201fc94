/*
 * Builds the search request and enqueues it.
 */
#include "BoxSearchResourceManager.h"

using namespace platform;

std::shared_ptr<BoxAPIJSONOperation> BoxSearchResourceManager::searchWithBuilder(
    const std::shared_ptr<BoxSearchRequestBuilder>& builder, BoxCollectionSuccessBlock successBlock,
    BoxJSONFailureBlock failureBlock) {
    // A GET of the "search" resource with the builder's parameters and an empty body; the
    // operation comes back already enqueued.
    return enqueued(collectionOperationWithURL(URLWithResource("search"), "GET", queryOf(builder.get()), Value(),
                                               std::move(successBlock), std::move(failureBlock)));
}
