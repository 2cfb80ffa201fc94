#pragma once

// What a fetcher asks of its fetch history (GTMHTTPFetchHistory):
// conditional-GET headers before a fetch, the cached body behind a 304, the
// cookie jar of policy 1, and the answer after a fetch.

#include <memory>
#include <optional>

#include "GTMCookieStorageProtocol.h"
#include "platform/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

class GTMHTTPFetchHistoryProtocol {
public:
    virtual ~GTMHTTPFetchHistoryProtocol() = default;

    // Before each fetch: may add "If-None-Match" to a GET.
    virtual void updateRequest(platform::URLRequest& request, bool isHTTPGet) = 0;
    virtual bool shouldCacheETaggedData() = 0;
    // The body kept for the request's URL, when there is one.
    virtual std::optional<platform::Data> cachedDataForRequest(const platform::URLRequest& request) = 0;
    virtual std::shared_ptr<GTMCookieStorageProtocol> cookieStorage() = 0;
    // After a fetch whose body stayed in memory.
    virtual void updateFetchHistoryWithRequest(const platform::URLRequest& request,
                                               const platform::HTTPURLResponse& response,
                                               const std::optional<platform::Data>& downloadedData) = 0;
    // After a fetch into a file.
    virtual void removeCachedDataForRequest(const platform::URLRequest& request) = 0;
};
