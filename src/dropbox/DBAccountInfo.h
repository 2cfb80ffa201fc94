#pragma once

// The Dropbox account of the linked user ("/account/info"). It keeps the
// JSON dictionary it was made from, which is what it archives; an archive
// of the older form (one key per field) is read too.

#include <memory>
#include <optional>
#include <string>

#include "DBQuota.h"
#include "platform/Error.h"
#include "platform/Value.h"

class DBAccountInfo {
public:
    // initWithDictionary: (a JSON object).
    explicit DBAccountInfo(const platform::Value& dictionary);
    // initWithCoder: "original", or the older keys ("country",
    // "displayName", "quota", "userId", "referralLink", "email").
    static DBAccountInfo initWithCoder(const platform::Value& coded);
    platform::Value encodeWithCoder() const;
    platform::Expected<platform::Data> archive() const;
    static platform::Expected<DBAccountInfo> unarchive(const platform::Data& data);

    const std::optional<std::string>& country() const { return country_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::optional<DBQuota>& quota() const { return quota_; }
    // "uid" as decimal text.
    const std::optional<std::string>& userId() const { return userId_; }
    const std::optional<std::string>& referralLink() const { return referralLink_; }
    const platform::Value& original() const { return original_; }

private:
    std::optional<std::string> country_;
    std::optional<std::string> displayName_;
    std::optional<DBQuota> quota_;
    std::optional<std::string> userId_;
    std::optional<std::string> referralLink_;
    platform::Value original_;
};
