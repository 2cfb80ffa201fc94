#pragma once

// Search: GET "<API base>/2.0/search" with the builder's query ("query" and
// any other parameters); the results come as a BoxCollection.

#include "BoxAPIResourceManager.h"
#include "BoxSearchRequestBuilder.h"

class BoxSearchResourceManager : public BoxAPIResourceManager {
public:
    using BoxAPIResourceManager::BoxAPIResourceManager;

    std::shared_ptr<BoxAPIJSONOperation> searchWithBuilder(const std::shared_ptr<BoxSearchRequestBuilder>& builder,
                                                           BoxCollectionSuccessBlock successBlock,
                                                           BoxJSONFailureBlock failureBlock);
};
