#pragma once

// The "shared_link" of an item: who may open it ("access": "open",
// "company" or "collaborators"), when it stops, and whether it lets people
// download or preview. The two permissions have three values: 1 leaves the
// permission as it is (the value at creation), 0 turns it off, -1 on;
// "permissions" is written only when one of them is set.

#include "BoxAPIRequestBuilder.h"

class BoxSharedObjectBuilder : public BoxAPIRequestBuilder {
public:
    static constexpr int kNotSet = 1;
    static constexpr int kOff = 0;
    static constexpr int kOn = -1;

    using BoxAPIRequestBuilder::BoxAPIRequestBuilder;

    const std::optional<std::string>& access() const { return access_; }
    void setAccess(std::optional<std::string> access) { access_ = std::move(access); }
    const std::optional<platform::Date>& unsharedAt() const { return unsharedAt_; }
    void setUnsharedAt(std::optional<platform::Date> date) { unsharedAt_ = date; }
    int canDownload() const { return canDownload_; }
    void setCanDownload(int value) { canDownload_ = value; }
    int canPreview() const { return canPreview_; }
    void setCanPreview(int value) { canPreview_ = value; }

    // The JSON value of a permission flag: true for -1, false for 0, none
    // for anything else.
    static std::optional<platform::Value> JSONLookup(int flag);

    // "access" (when set), "unshared_at", "permissions".
    platform::Value bodyParameters() const override;

private:
    std::optional<std::string> access_;
    std::optional<platform::Date> unsharedAt_;
    int canDownload_ = kNotSet;
    int canPreview_ = kNotSet;
};
