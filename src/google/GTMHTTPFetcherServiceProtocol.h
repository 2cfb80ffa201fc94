#pragma once

// What a fetcher asks of the fetcher service that made it
// (GTMHTTPFetcherService): whether it may begin now or must wait for a free
// slot, that it stopped, and whether it is waiting.

#include <memory>

#include "platform/net/URLRequest.h"

class GTMHTTPFetcher;

class GTMHTTPFetcherServiceProtocol {
public:
    virtual ~GTMHTTPFetcherServiceProtocol() = default;

    // False: the service keeps the fetcher and starts it later.
    virtual bool fetcherShouldBeginFetching(const std::shared_ptr<GTMHTTPFetcher>& fetcher) = 0;
    virtual void fetcherDidStop(const std::shared_ptr<GTMHTTPFetcher>& fetcher) = 0;
    virtual bool isDelayingFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher) = 0;
    // A new fetcher with the service's settings.
    virtual std::shared_ptr<GTMHTTPFetcher> fetcherWithRequest(const platform::URLRequest& request) = 0;
};
