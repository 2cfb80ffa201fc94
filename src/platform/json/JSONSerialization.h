#pragma once

// The platform's JSON serialisation (what the Google API runtime, the Box
// library and the crash reporter call): JSON text to Value and back.
//
// Reading runs nlohmann-json's SAX parser straight into Value (no second
// tree). Numbers that fit 64 bits are integers (signed, or unsigned above
// INT64_MAX); integers beyond 64 bits keep their text as a Decimal; others
// are doubles. Nesting deeper than kMaxDepth is refused. The input is UTF-8
// (a byte-order mark is skipped). Containers are always mutable (Value's
// containers are), so the mutable-containers option changes nothing.
//
// Writing uses the JSON core's writer with this platform's conventions: "/"
// written as "\/", pretty printing with two blanks and " : ", keys in the
// dictionary's order unless sorted. A value without a JSON form (data,
// dates, NaN, infinities, strings that are not UTF-8, containers that hold
// themselves) is refused with an error, never written half or raised.
//
// Errors: domain "NSCocoaErrorDomain", code 3840, with a description that
// says what and where.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class JSONSerialization {
public:
    static constexpr std::int64_t kErrorCode = 3840;
    static constexpr std::size_t kMaxDepth = 512;

    enum ReadingOptions : unsigned {
        MutableContainers = 1 << 0,
        MutableLeaves = 1 << 1,
        FragmentsAllowed = 1 << 2,
    };
    enum WritingOptions : unsigned {
        PrettyPrinted = 1 << 0,
        SortedKeys = 1 << 1,
        WritingFragmentsAllowed = 1 << 2,
    };

    static Expected<Value> JSONObjectWithData(std::span<const std::uint8_t> data, unsigned options = 0);
    static Expected<Value> JSONObjectWithData(std::string_view text, unsigned options = 0);
    static Expected<Data> dataWithJSONObject(const Value& object, unsigned options = 0);
    // True when dataWithJSONObject would write the value (a container at the top).
    static bool isValidJSONObject(const Value& object);
};

}  // namespace platform
