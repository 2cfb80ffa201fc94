#pragma once

// The small memory cache behind the fetch history: answers with ETags (and
// their bodies) by request URL, within a byte budget. Storing over budget
// prunes the least recently used records first, sparing records whose ETag
// went out in a conditional request less than reservationInterval ago.
// Every operation is locked.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "GTMCachedURLResponse.h"
#include "platform/net/URLRequest.h"

class GTMURLCache {
public:
    static constexpr std::uint64_t kDefaultMemoryCapacity = 1024 * 1024;

    explicit GTMURLCache(std::uint64_t memoryCapacity = kDefaultMemoryCapacity);

    // Replaces the URL's record; a body of memoryCapacity bytes or more is
    // not stored (the old record is gone all the same).
    void storeCachedResponse(std::shared_ptr<GTMCachedURLResponse> response, const platform::URLRequest& request);
    // The URL's record, its use date set to now; nullptr when none.
    std::shared_ptr<GTMCachedURLResponse> cachedResponseForRequest(const platform::URLRequest& request);
    void removeCachedResponseForRequest(const platform::URLRequest& request);
    void removeAllCachedResponses();

    std::uint64_t memoryCapacity() const;
    // Lowering the capacity prunes at once.
    void setMemoryCapacity(std::uint64_t bytes);
    double reservationInterval() const;
    void setReservationInterval(double seconds);
    // A copy of the records by URL.
    std::map<std::string, std::shared_ptr<GTMCachedURLResponse>> responses() const;
    std::uint64_t totalDataSize() const;
    void pruneCacheResponses();

    // "GTMURLCache <address>: {responses:...}".
    std::string description() const;

private:
    void removeLocked(const std::string& key);
    void pruneLocked();

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GTMCachedURLResponse>> responses_;
    std::uint64_t memoryCapacity_;
    std::uint64_t totalDataSize_ = 0;
    double reservationInterval_ = 60.0;
};
