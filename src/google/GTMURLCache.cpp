/*
 * Keeps cached responses in a map keyed by the request URL's absolute string, with totalDataSize_
 * always the sum of their body lengths. Every public method takes mutex_ and then works through
 * the Locked helpers, which expect the lock to be held already. Storing a response, or lowering
 * the capacity, calls pruneLocked, which removes records in compareUseDate order until the total
 * fits, passing over recently reserved ones.
 */
#include "GTMURLCache.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

using namespace platform;

namespace {

// Only the URL counts: two requests for the same URL with different methods or headers share one
// record.
std::string keyFor(const URLRequest& request) { return request.url().absoluteString(); }

}  // namespace

GTMURLCache::GTMURLCache(std::uint64_t memoryCapacity) : memoryCapacity_(memoryCapacity) {}

void GTMURLCache::storeCachedResponse(std::shared_ptr<GTMCachedURLResponse> response, const URLRequest& request) {
    std::lock_guard lock(mutex_);
    std::string key = keyFor(request);
    // Removing before the size check keeps totalDataSize_ equal to the sum of the stored lengths
    // when a URL is stored again.
    removeLocked(key);
    // With the default capacity of 1048576 bytes, a body of exactly 1048576 bytes is refused,
    // while one of 1048575 is kept and may push other records out.
    if (!response || response->dataLength() >= memoryCapacity_) return;
    totalDataSize_ += response->dataLength();
    responses_[key] = std::move(response);
    pruneLocked();
}

std::shared_ptr<GTMCachedURLResponse> GTMURLCache::cachedResponseForRequest(const URLRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = responses_.find(keyFor(request));
    if (it == responses_.end()) return nullptr;
    it->second->setUseDate(Date::now());
    return it->second;
}

void GTMURLCache::removeCachedResponseForRequest(const URLRequest& request) {
    std::lock_guard lock(mutex_);
    removeLocked(keyFor(request));
}

void GTMURLCache::removeAllCachedResponses() {
    std::lock_guard lock(mutex_);
    responses_.clear();
    totalDataSize_ = 0;
}

std::uint64_t GTMURLCache::memoryCapacity() const {
    std::lock_guard lock(mutex_);
    return memoryCapacity_;
}

void GTMURLCache::setMemoryCapacity(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    bool lower = bytes < memoryCapacity_;
    memoryCapacity_ = bytes;
    // A higher capacity never needs a removal, so only a lower one prunes.
    if (lower) pruneLocked();
}

double GTMURLCache::reservationInterval() const {
    std::lock_guard lock(mutex_);
    return reservationInterval_;
}

void GTMURLCache::setReservationInterval(double seconds) {
    std::lock_guard lock(mutex_);
    reservationInterval_ = seconds;
}

std::map<std::string, std::shared_ptr<GTMCachedURLResponse>> GTMURLCache::responses() const {
    std::lock_guard lock(mutex_);
    return responses_;
}

std::uint64_t GTMURLCache::totalDataSize() const {
    std::lock_guard lock(mutex_);
    return totalDataSize_;
}

void GTMURLCache::pruneCacheResponses() {
    std::lock_guard lock(mutex_);
    pruneLocked();
}

std::string GTMURLCache::description() const {
    std::lock_guard lock(mutex_);
    std::string records;
    for (const auto& [url, response] : responses_)
        records += fmt::format("{}{} = {}", records.empty() ? "" : "; ", url, response->description());
    return fmt::format("GTMURLCache {}: {{responses:{{{}}}}}", static_cast<const void*>(this), records);
}

void GTMURLCache::removeLocked(const std::string& key) {
    auto it = responses_.find(key);
    if (it == responses_.end()) return;
    totalDataSize_ -= it->second->dataLength();
    responses_.erase(it);
}

void GTMURLCache::pruneLocked() {
    if (totalDataSize_ <= memoryCapacity_) return;
    // Walking a copy lets removeLocked erase from responses_ without invalidating the loop.
    std::vector<std::pair<std::string, std::shared_ptr<GTMCachedURLResponse>>> byUse(responses_.begin(),
                                                                                      responses_.end());
    // Ordered by compareUseDate; stable_sort keeps the map's URL order among records that it ranks
    // as equal.
    std::stable_sort(byUse.begin(), byUse.end(),
                     [](const auto& a, const auto& b) { return a.second->compareUseDate(*b.second); });
    double now = Date::now().secondsSince1970;
    for (const auto& [key, response] : byUse) {
        if (totalDataSize_ <= memoryCapacity_) break;
        std::optional<Date> reserved = response->reservationDate();
        // A record reserved less than reservationInterval_ seconds ago is skipped. With the
        // default of 60, a record reserved 30 s ago stays, even if the cache is still over budget
        // when the loop ends.
        if (reserved && now - reserved->secondsSince1970 < reservationInterval_) continue;
        removeLocked(key);
    }
}
