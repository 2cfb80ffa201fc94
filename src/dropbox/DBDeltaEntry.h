#pragma once

// One entry of a delta page: the lower-case path and the item's metadata,
// or no metadata when the item was deleted.

#include <memory>
#include <string>

#include "DBMetadata.h"
#include "platform/Error.h"
#include "platform/Value.h"

class DBDeltaEntry {
public:
    // initWithArray: [path, metadata object or null].
    explicit DBDeltaEntry(const platform::Value& array);
    // Keyed coding: "lowercasePath", "metadata".
    static DBDeltaEntry initWithCoder(const platform::Value& coded);
    platform::Value encodeWithCoder() const;
    platform::Expected<platform::Data> archive() const;
    static platform::Expected<DBDeltaEntry> unarchive(const platform::Data& data);

    const std::string& lowercasePath() const { return lowercasePath_; }
    const std::shared_ptr<DBMetadata>& metadata() const { return metadata_; }

    // Equal paths and equal metadata (both none included).
    bool isEqualToDeltaEntry(const DBDeltaEntry& other) const;
    friend bool operator==(const DBDeltaEntry& a, const DBDeltaEntry& b) { return a.isEqualToDeltaEntry(b); }

private:
    DBDeltaEntry() = default;
    std::string lowercasePath_;
    std::shared_ptr<DBMetadata> metadata_;
};
