#pragma once

// Keyed archives of a Value, in the archiver's binary property-list format:
//
//   { "$archiver": "NSKeyedArchiver", "$version": 100000,
//     "$top": { "root": UID }, "$objects": [ "$null", ... ] }
//
// Strings, numbers, booleans and data stand inline in "$objects" (equal
// strings once). An array is { "NS.objects": [UID...], "$class": UID }, a
// dictionary { "NS.keys": [UID...], "NS.objects": [UID...], "$class": UID },
// a date { "NS.time": seconds since 2001, "$class": UID } and null an NSNull
// object; each "$class" UID names a class entry
// { "$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray",
// "NSObject"] } (NSMutableDictionary, NSDate, NSNull alike), written once
// per class. A container held twice in the value is archived once and both
// places refer to it; a container that contains itself is refused.
// KeyedUnarchiver reads such archives back.

#include <cstdint>

#include "Error.h"
#include "Value.h"

namespace platform {

class KeyedArchiver {
public:
    // Error code (Cocoa domain) for a value that cannot be archived.
    static constexpr std::int64_t kInvalidValueError = 4866;

    static Expected<Data> archivedDataWithRootObject(const Value& root);
};

}  // namespace platform
