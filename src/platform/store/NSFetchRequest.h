#pragma once

// What to fetch: the objects of one entity that satisfy the predicate, in the
// order of the sort descriptors (ties in the order the objects were stored;
// objects not yet saved come after the stored ones), from fetchOffset on,
// at most fetchLimit of them (0: no limit).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "NSPredicate.h"
#include "NSSortDescriptor.h"

namespace platform {

struct NSFetchRequest {
    std::string entityName;
    std::optional<NSPredicate> predicate;
    std::vector<NSSortDescriptor> sortDescriptors;
    std::size_t fetchLimit = 0;
    std::size_t fetchOffset = 0;

    static NSFetchRequest fetchRequestWithEntityName(std::string entityName) {
        NSFetchRequest r;
        r.entityName = std::move(entityName);
        return r;
    }
};

}  // namespace platform
