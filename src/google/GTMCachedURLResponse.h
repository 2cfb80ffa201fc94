#pragma once

// One answer kept by the fetch history's cache (GTMURLCache): the response
// that carried an ETag and, when bodies are cached, its body; when it was
// last used, and since when its ETag is out in a conditional request (a
// reserved record survives pruning for a while, so that the 304 it brings
// still finds its body). The dates may change on any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/net/HTTPURLResponse.h"

class GTMCachedURLResponse {
public:
    GTMCachedURLResponse(platform::HTTPURLResponse response, std::optional<platform::Data> data);

    const platform::HTTPURLResponse& response() const { return response_; }
    const std::optional<platform::Data>& data() const { return data_; }
    std::size_t dataLength() const { return data_ ? data_->size() : 0; }

    platform::Date useDate() const;
    void setUseDate(platform::Date date);
    std::optional<platform::Date> reservationDate() const;
    void setReservationDate(std::optional<platform::Date> date);

    // "GTMCachedURLResponse <address>: {bytes:<n or (null)> useDate:<date>[ resDate:<date>]}".
    std::string description() const;
    // Orders by use date, oldest first.
    bool compareUseDate(const GTMCachedURLResponse& other) const { return useDate() < other.useDate(); }

private:
    const platform::HTTPURLResponse response_;
    const std::optional<platform::Data> data_;
    mutable std::mutex mutex_;
    platform::Date useDate_;
    std::optional<platform::Date> reservationDate_;
};
