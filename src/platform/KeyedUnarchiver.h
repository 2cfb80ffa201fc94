#pragma once

// Reads keyed archives (see KeyedArchiver.h) back into a Value.
//
// Understood classes: NSArray, NSMutableArray, NSSet, NSMutableSet,
// NSOrderedSet, NSMutableOrderedSet (as arrays), NSDictionary,
// NSMutableDictionary (keys must be strings), NSString, NSMutableString,
// NSData, NSMutableData, NSDate, NSNull; strings, numbers, booleans, data
// and dates inline. An object referred to from several places comes back as
// one shared container. Anything else - another archiver, another version,
// a missing root, a UID out of range, a cycle, an unknown class, a wrong
// kind of field - is refused with an Error (Cocoa domain, code 4864).

#include <cstdint>

#include "Error.h"
#include "Value.h"

namespace platform {

class KeyedUnarchiver {
public:
    static constexpr std::int64_t kReadCorruptError = 4864;

    static Expected<Value> unarchiveObjectWithData(const Data& data);
};

}  // namespace platform
