#pragma once

// Conditional GETs for fetchers: remembers the "Etag" of earlier GET
// answers, sends it back as "If-None-Match" on the next GET of the same
// URL, and (when bodies are cached) turns a 304 answer back into the body it
// stands for. It also owns the cookie jar of cookie policy 1.
//
// A default history neither remembers ETags nor caches bodies;
// setShouldCacheETaggedData(true) turns on both. Safe to share between the
// fetchers of several threads.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "GTMCookieStorage.h"
#include "GTMHTTPFetchHistoryProtocol.h"
#include "GTMURLCache.h"

class GTMHTTPFetchHistory : public GTMHTTPFetchHistoryProtocol {
public:
    GTMHTTPFetchHistory();
    GTMHTTPFetchHistory(std::uint64_t memoryCapacity, bool shouldCacheETaggedData);

    // ---- what fetchers call
    void updateRequest(platform::URLRequest& request, bool isHTTPGet) override;
    bool shouldCacheETaggedData() override { return shouldCacheETaggedData_.load(); }
    // The cached body; the record is no longer reserved afterwards.
    std::optional<platform::Data> cachedDataForRequest(const platform::URLRequest& request) override;
    std::shared_ptr<GTMCookieStorageProtocol> cookieStorage() override;
    void updateFetchHistoryWithRequest(const platform::URLRequest& request, const platform::HTTPURLResponse& response,
                                       const std::optional<platform::Data>& downloadedData) override;
    void removeCachedDataForRequest(const platform::URLRequest& request) override;

    // The ETag kept for the request's URL; the record is then reserved
    // (spared by pruning) while the conditional request is under way.
    std::optional<std::string> cachedETagForRequest(const platform::URLRequest& request);
    void clearETaggedDataCache();
    // The cache and the cookies.
    void clearHistory();
    void removeAllCookies();

    bool shouldRememberETags() const { return shouldRememberETags_.load(); }
    // Turning it off clears the cache.
    void setShouldRememberETags(bool on);
    // Turning it on also remembers ETags; turning it off clears the cache.
    void setShouldCacheETaggedData(bool on);
    std::uint64_t memoryCapacity() const { return cache_->memoryCapacity(); }
    void setMemoryCapacity(std::uint64_t bytes) { cache_->setMemoryCapacity(bytes); }
    const std::shared_ptr<GTMURLCache>& etaggedDataCache() const { return cache_; }
    std::shared_ptr<GTMCookieStorage> cookieJar();
    void setCookieStorage(std::shared_ptr<GTMCookieStorage> storage);

private:
    std::shared_ptr<GTMURLCache> cache_;
    std::atomic<bool> shouldRememberETags_;
    std::atomic<bool> shouldCacheETaggedData_;
    mutable std::mutex cookieMutex_;
    std::shared_ptr<GTMCookieStorage> cookieStorage_;
};
