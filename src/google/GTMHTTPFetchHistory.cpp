/*
 * Before a fetch, a fetcher calls updateRequest, which may add the remembered ETag and reserve the
 * record. After the fetch it calls cachedDataForRequest for a 304, or
 * updateFetchHistoryWithRequest for a fresh answer, which stores or drops the record in the shared
 * GTMURLCache. The two switches are atomics and the jar pointer has its own mutex, so they may
 * change while other threads fetch.
 */
#include "GTMHTTPFetchHistory.h"

using namespace platform;

GTMHTTPFetchHistory::GTMHTTPFetchHistory() : GTMHTTPFetchHistory(GTMURLCache::kDefaultMemoryCapacity, false) {}

// Both switches start from the same flag, so a new history either remembers ETags and caches
// bodies or does neither.
GTMHTTPFetchHistory::GTMHTTPFetchHistory(std::uint64_t memoryCapacity, bool shouldCacheETaggedData)
    : cache_(std::make_shared<GTMURLCache>(memoryCapacity)), shouldRememberETags_(shouldCacheETaggedData),
      shouldCacheETaggedData_(shouldCacheETaggedData), cookieStorage_(std::make_shared<GTMCookieStorage>()) {}

void GTMHTTPFetchHistory::updateRequest(URLRequest& request, bool isHTTPGet) {
    if (!shouldRememberETags()) return;
    // Our own ETag logic decides; nothing else may answer from a cache.
    request.setCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // Non-GET requests only get the cache policy; ETags go on GETs alone.
    if (!isHTTPGet) return;
    if (request.valueForHTTPHeaderField("If-None-Match")) {
        // The caller asks conditionally itself: what we kept is no use.
        cache_->removeCachedResponseForRequest(request);
    } else if (auto etag = cachedETagForRequest(request)) {
        request.setValue(*etag, "If-None-Match");
    }
}

std::optional<std::string> GTMHTTPFetchHistory::cachedETagForRequest(const URLRequest& request) {
    auto record = cache_->cachedResponseForRequest(request);
    if (!record) return std::nullopt;
    auto etag = record->response().valueForHTTPHeaderField("Etag");
    // Only a record that has an ETag is reserved, since only then does a conditional request go
    // out.
    if (etag) record->setReservationDate(Date::now());
    return etag;
}

std::optional<Data> GTMHTTPFetchHistory::cachedDataForRequest(const URLRequest& request) {
    auto record = cache_->cachedResponseForRequest(request);
    if (!record) return std::nullopt;
    // The 304 has found its body, so the reservation ends and pruning may take the record again.
    record->setReservationDate(std::nullopt);
    return record->data();
}

std::shared_ptr<GTMCookieStorageProtocol> GTMHTTPFetchHistory::cookieStorage() { return cookieJar(); }

std::shared_ptr<GTMCookieStorage> GTMHTTPFetchHistory::cookieJar() {
    std::lock_guard lock(cookieMutex_);
    return cookieStorage_;
}

void GTMHTTPFetchHistory::setCookieStorage(std::shared_ptr<GTMCookieStorage> storage) {
    std::lock_guard lock(cookieMutex_);
    cookieStorage_ = std::move(storage);
}

void GTMHTTPFetchHistory::updateFetchHistoryWithRequest(const URLRequest& request, const HTTPURLResponse& response,
                                                        const std::optional<Data>& downloadedData) {
    // An answer without headers leaves the cache as it is.
    if (!shouldRememberETags() || response.allHeaderFields().empty()) return;
    int status = response.statusCode();
    if (status == 304) return;  // the record stands
    // Only a 2xx answer with an ETag is stored, such as a 200 carrying "Etag". A 200 without one,
    // or any status from 300 up other than 304, removes the old record. The body is kept only
    // while caching is on.
    if (response.valueForHTTPHeaderField("Etag") && status < 300) {
        std::optional<Data> body = shouldCacheETaggedData() ? downloadedData : std::nullopt;
        cache_->storeCachedResponse(std::make_shared<GTMCachedURLResponse>(response, std::move(body)), request);
    } else {
        cache_->removeCachedResponseForRequest(request);
    }
}

void GTMHTTPFetchHistory::removeCachedDataForRequest(const URLRequest& request) {
    cache_->removeCachedResponseForRequest(request);
}

void GTMHTTPFetchHistory::clearETaggedDataCache() { cache_->removeAllCachedResponses(); }

void GTMHTTPFetchHistory::clearHistory() {
    clearETaggedDataCache();
    removeAllCookies();
}

void GTMHTTPFetchHistory::removeAllCookies() {
    if (auto jar = cookieJar()) jar->removeAllCookies();
}

void GTMHTTPFetchHistory::setShouldRememberETags(bool on) {
    bool was = shouldRememberETags_.exchange(on);
    if (was && !on) clearETaggedDataCache();
}

void GTMHTTPFetchHistory::setShouldCacheETaggedData(bool on) {
    bool was = shouldCacheETaggedData_.exchange(on);
    // Turning caching on forces ETag remembering on. Turning caching off clears the cache but
    // leaves remembering as it was.
    if (on) shouldRememberETags_ = true;
    if (was && !on) clearETaggedDataCache();
}
