/*
 * Checks a looked-up JSON value against the kind the caller expects; the second lookup runs the
 * first, then may turn an allowed null into nothing.
 */
#include "NSJSONSerializationBoxAdditions.h"

bool box_valueHasType(const platform::Value& value, BoxJSONType type) {
    switch (type) {
        case BoxJSONType::String: return value.isString();
        // A boolean counts as a number, so true and false pass a Number lookup.
        case BoxJSONType::Number: return value.isNumber() || value.isBool();
        case BoxJSONType::Dictionary: return value.isDictionary();
        case BoxJSONType::Array: return value.isArray();
    }
    // Reached only for a value outside the four enumerators, as by a cast.
    return false;
}

std::optional<platform::Value> box_ensureObjectForKey(std::string_view key, const platform::Value& dictionary,
                                                      BoxJSONType expectedType, bool nullAllowed) {
    const platform::Value* value = dictionary.get(key);
    if (!value) return std::nullopt;
    // A null is handled before the kind check, so an allowed null passes whatever kind was
    // expected.
    if (value->isNull()) return nullAllowed ? std::optional<platform::Value>(platform::Value()) : std::nullopt;
    if (!box_valueHasType(*value, expectedType)) return std::nullopt;
    return *value;
}

std::optional<platform::Value> box_ensureObjectForKey(std::string_view key, const platform::Value& dictionary,
                                                      BoxJSONType expectedType, bool nullAllowed,
                                                      bool suppressNullAsNil) {
    auto value = box_ensureObjectForKey(key, dictionary, expectedType, nullAllowed);
    if (suppressNullAsNil && value && value->isNull()) return std::nullopt;
    return value;
}
