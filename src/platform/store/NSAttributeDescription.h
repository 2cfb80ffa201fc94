#pragma once

// One attribute of an entity: its name, its type, whether it may be left
// unset, the value a new object starts with, and for transformable
// attributes the name of the value transformer that turns the value into
// bytes and back.
//
// Attribute values are platform::Value; null means "unset" (nil). Each
// type accepts these values (anything else is refused with an
// "NSInvalidArgumentException" when set):
//   String                 string
//   Integer16/32/64        bool or integer (within range)
//   UnsignedInteger64      bool or integer >= 0 (kept unsigned, the full
//                          64-bit range)
//   Boolean                bool or integer (read back as bool)
//   Double                 any number
//   Date                   date
//   Binary                 data
//   Transformable          anything its transformer accepts

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

enum class NSAttributeType {
    String,
    Integer16,
    Integer32,
    Integer64,
    UnsignedInteger64,
    Boolean,
    Double,
    Date,
    Binary,
    Transformable,
};

struct NSAttributeDescription {
    std::string name;
    NSAttributeType attributeType = NSAttributeType::String;
    bool optional = true;
    Value defaultValue;                // null: none
    std::string valueTransformerName;  // Transformable only; empty: keyed archiving

    // The names used in model files ("String", "Integer 64", "Unsigned
    // Integer 64", "Boolean", "Double", "Date", "Binary", "Transformable").
    static std::optional<NSAttributeType> typeNamed(std::string_view name);
    static std::string_view nameOfType(NSAttributeType type);

    // The value in the form this attribute keeps (a Boolean's integer 1
    // becomes true, an Integer64's bool an integer); none when the value
    // does not fit the type. Null stays null. Transformable takes anything.
    std::optional<Value> coerce(const Value& value) const;

    friend bool operator==(const NSAttributeDescription&, const NSAttributeDescription&) = default;
};

// Orders attribute values the way fetches sort them: null first, then
// numbers (bools count as 0 and 1, unsigned values compare as unsigned),
// then dates, strings (byte-wise) and data. Answers <0, 0 or >0.
int compareAttributeValues(const Value& a, const Value& b);

}  // namespace platform
