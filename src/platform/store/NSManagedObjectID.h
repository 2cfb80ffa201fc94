#pragma once

// The identity of a stored object: its entity and its row in the store.
// An object not yet saved has a temporary identity (primaryKey 0 and a
// number unique in the process); saving gives it its permanent one. Row
// numbers are never reused, so an identity never names two objects.

#include <compare>
#include <cstdint>
#include <string>

namespace platform {

struct NSManagedObjectID {
    std::string entityName;
    std::int64_t primaryKey = 0;
    std::uint64_t temporaryNumber = 0;

    bool isTemporaryID() const { return primaryKey == 0; }
    // "x-coredata:///<entity>/p<row>" or ".../t<number>" for a temporary one.
    std::string URIRepresentation() const {
        return "x-coredata:///" + entityName + "/" +
               (isTemporaryID() ? "t" + std::to_string(temporaryNumber) : "p" + std::to_string(primaryKey));
    }

    friend auto operator<=>(const NSManagedObjectID&, const NSManagedObjectID&) = default;
    friend bool operator==(const NSManagedObjectID&, const NSManagedObjectID&) = default;
};

}  // namespace platform
