#pragma once

// One sort key of a fetch: an attribute and a direction. Values compare as
// compareAttributeValues() says (unset values first when ascending).

#include <string>

namespace platform {

struct NSSortDescriptor {
    std::string key;
    bool ascending = true;

    static NSSortDescriptor sortDescriptorWithKey(std::string key, bool ascending) { return {std::move(key), ascending}; }
    friend bool operator==(const NSSortDescriptor&, const NSSortDescriptor&) = default;
};

}  // namespace platform
