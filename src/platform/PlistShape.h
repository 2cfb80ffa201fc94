#pragma once

// The shape of property-list bytes, measured before the property-list
// library reads them. Internal to the platform layer (PlistNode.cpp).
//
// libplist reads a binary list recursively and frees every tree
// recursively: a list nested a few hundred thousand levels deep overflows
// the stack of whichever thread reads it, and a binary list whose
// containers refer to one another many times over grows into a tree of
// billions of nodes. Both come from outside (a service's answer, a cache, a
// file another program wrote), so bytes are measured here first, without
// recursion, and refused when they nest deeper or hold more than the
// limits allow.
//
// - Binary form: the trailer, the offset table and every object reached
//   from the top are checked; the nesting and the number of nodes and
//   payload bytes the library would make (a shared object counted once per
//   reference, as the library copies it) are worked out once per object.
//   References that form a cycle are refused.
// - XML form: elements are counted and their nesting followed the way the
//   library reads markup (comments, processing instructions, CDATA sections
//   and the document type are skipped). A closing tag never takes the
//   nesting below zero, so closing tags hidden before the root cannot
//   offset opening ones after it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Error.h"
#include "PropertyList.h"

namespace platform::plistnode {

// Nothing when the bytes fit the limits (they may still be malformed in
// ways the library finds); else a read error (kReadCorruptError) that says
// which limit they broke.
Expected<void> checkShape(std::span<const std::uint8_t> bytes, const PropertyList::Limits& limits);

}  // namespace platform::plistnode
