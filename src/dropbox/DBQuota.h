#pragma once

// The storage figures of a Dropbox account ("quota_info"): bytes used by
// the user's own files, by shared folders, and the allowance.

#include <cstdint>

#include "platform/Value.h"

class DBQuota {
public:
    DBQuota() = default;
    // initWithDictionary: {"normal", "shared", "quota"}.
    explicit DBQuota(const platform::Value& dictionary);
    // Keyed coding: "normalConsumedBytes", "sharedConsumedBytes", "totalBytes".
    static DBQuota initWithCoder(const platform::Value& coded);
    platform::Value encodeWithCoder() const;

    std::int64_t normalConsumedBytes() const { return normal_; }
    std::int64_t sharedConsumedBytes() const { return shared_; }
    std::int64_t totalBytes() const { return total_; }
    std::int64_t totalConsumedBytes() const { return normal_ + shared_; }

private:
    std::int64_t normal_ = 0;
    std::int64_t shared_ = 0;
    std::int64_t total_ = 0;
};
