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

#include <cstdint>
#include <filesystem>
#include <span>

#include "Error.h"
#include "Value.h"

namespace platform {

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Error codes (Cocoa domain) of property-list reading and writing.
    static constexpr std::int64_t kReadCorruptError = 3840;      // not a property list
    static constexpr std::int64_t kWriteInvalidError = 3851;     // a value with no property-list form

    // Reads either form (the binary magic "bplist00" decides).
    static Expected<Value> parse(std::span<const std::uint8_t> bytes);
    static Expected<Value> parse(const Data& bytes) { return parse(std::span<const std::uint8_t>(bytes)); }
    static Expected<Data> serialize(const Value& value, Format format);

    // File helpers: read a whole file; write atomically (Files.h).
    static Expected<Value> read(const std::filesystem::path& path);
    static Expected<void> write(const std::filesystem::path& path, const Value& value, Format format);

    // The format of bytes that parse() would accept: Binary for the binary
    // magic, XML otherwise.
    static Format detectFormat(std::span<const std::uint8_t> bytes);
};

}  // namespace platform
