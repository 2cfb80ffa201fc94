#pragma once

// Conversion between Value and libplist's node trees, shared by the
// property-list and keyed-archive code. Internal to the platform layer: other
// folders use PropertyList.h, KeyedArchiver.h and KeyedUnarchiver.h.

#include <cstdint>
#include <memory>
#include <plist/plist.h>
#include <span>

#include "Error.h"
#include "PropertyList.h"
#include "Value.h"

namespace platform::plistnode {

// Frees a node tree without recursion, one childless node at a time
// (libplist's own free recurses once per level).
void freeTree(plist_t node);

struct Free {
    void operator()(void* node) const { freeTree(static_cast<plist_t>(node)); }
};
// Owns a node tree.
using Owned = std::unique_ptr<void, Free>;

// Seconds from 1970-01-01 to 2001-01-01: the origin of libplist's dates and
// of the archiver's "NS.time".
inline constexpr double kReferenceDateOffset = 978307200.0;

// Deepest nesting of arrays and dictionaries read or written; deeper input
// is refused rather than risking the stack (a reader's limit may be less).
inline constexpr int kMaxDepth = 512;

Error corruptError(std::string reason);
Error invalidError(std::string reason);

// A new node for a value (refuses null and containers that hold themselves).
Expected<Owned> fromValue(const Value& value);
// An integer node; values above INT64_MAX are kept unsigned.
plist_t newInteger(std::int64_t value);
plist_t newUnsigned(std::uint64_t value);
// A date node from seconds since 1970 (refused outside libplist's range).
Expected<plist_t> newDate(double secondsSince1970);
double dateValue(plist_t node);
// The integer of a PLIST_UINT node with its sign as the file gave it.
Value integerValue(plist_t node);

// The value of a node tree. UID nodes become {"CF$UID": n} dictionaries.
Expected<Value> toValue(plist_t node);

// Bytes beyond the limits are refused before libplist reads them
// (PlistShape.h); the tree it made is measured again, without recursion.
Expected<Owned> parse(std::span<const std::uint8_t> bytes, const PropertyList::Limits& limits = {});
Expected<Data> serialize(plist_t node, PropertyList::Format format);

}  // namespace platform::plistnode
