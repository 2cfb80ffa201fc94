#pragma once

// Orders of models for sorting listings. Each comparator is made once and
// kept for the process. A model that lacks the compared value (or is not of
// the class that has it: a user has no size) compares as the same as any
// other when it is on the left, and before one that has it when it is on
// the right.

#include "BoxModel.h"

class BoxModelComparators {
public:
    // "type" in byte order, then "id" with digit runs compared by value.
    static const BoxModelComparator& modelByTypeAndID();
    // Item names, digit runs compared by value ("a2" before "a10").
    static const BoxModelComparator& itemByName();
    static const BoxModelComparator& itemByCreatedAt();
    static const BoxModelComparator& itemByModifiedAt();
    static const BoxModelComparator& itemBySize();
    // File digests in byte order.
    static const BoxModelComparator& fileBySHA1();
};
