#pragma once

// Property lists in XML and binary form (read and written with libplist),
// converted to and from Value.
//
// Mapping: dictionary, array, string, data, date, bool, integer and real map
// to the Value kinds of the same names. Integers keep their sign: negative
// numbers read back as signed, numbers above INT64_MAX as unsigned (both
// forms hold them). Dates keep microseconds in binary form and whole seconds
// in XML form (the XML form has no fractions); libplist keeps them as an int32 of
// seconds from 2001, so dates outside about 1933 to 2069 are refused when
// writing. A Decimal is written as
// an integer when its text is one, else as a real. Null has no property-list
// form and is refused (EINVAL in the Cocoa domain's property-list code).
// Dictionary keys must be strings; arrays and dictionaries may nest freely,
// but a container that contains itself is refused.
//
// Reading is bounded (Limits): bytes beyond a size, nesting deeper than a
// depth, or more nodes than a count (a binary list's shared objects counted
// once per reference) are refused before the property-list library sees
// them (PlistShape.h), whatever reads them: files of other programs,
// caches, a service's answers, keyed archives. A file larger than the size
// is refused from its size alone, without being read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "Error.h"
#include "Value.h"

namespace platform {

// What reading a property list may cost. The defaults are far above any
// list this system keeps; callers that read from outside may set less.
struct PropertyListLimits {
    std::size_t maxBytes = 64u << 20;      // the bytes of the list (or file)
    int maxDepth = 512;                    // nesting of arrays and dictionaries
    std::uint64_t maxObjects = 1u << 20;   // nodes made (keys included)
};

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Error codes (Cocoa domain) of property-list reading and writing.
    static constexpr std::int64_t kReadCorruptError = 3840;      // not a property list
    static constexpr std::int64_t kWriteInvalidError = 3851;     // a value with no property-list form

    using Limits = PropertyListLimits;

    // Reads either form (the binary magic "bplist00" decides). Bytes beyond
    // the limits are refused with kReadCorruptError.
    static Expected<Value> parse(std::span<const std::uint8_t> bytes, const Limits& limits = {});
    static Expected<Value> parse(const Data& bytes, const Limits& limits = {}) {
        return parse(std::span<const std::uint8_t>(bytes), limits);
    }
    static Expected<Data> serialize(const Value& value, Format format);

    // File helpers: read a whole file (refused from its size alone when it
    // is larger than limits.maxBytes: EFBIG in the POSIX domain); write
    // atomically (Files.h).
    static Expected<Value> read(const std::filesystem::path& path, const Limits& limits = {});
    static Expected<void> write(const std::filesystem::path& path, const Value& value, Format format);

    // The format of bytes that parse() would accept: Binary for the binary
    // magic, XML otherwise.
    static Format detectFormat(std::span<const std::uint8_t> bytes);
};

}  // namespace platform
