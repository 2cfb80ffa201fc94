#pragma once

// Reading the fields of a JSON object (or a keyed archive) the way the
// records do: a missing or mistyped field gives none, NO or 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

inline std::optional<std::string> DBStringField(const platform::Value& object, std::string_view key) {
    const platform::Value* value = object.isDictionary() ? object.get(key) : nullptr;
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

inline bool DBBoolField(const platform::Value& object, std::string_view key) {
    const platform::Value* value = object.isDictionary() ? object.get(key) : nullptr;
    return value && (value->isBool() || value->isNumber()) && value->toBool();
}

inline std::int64_t DBIntegerField(const platform::Value& object, std::string_view key) {
    const platform::Value* value = object.isDictionary() ? object.get(key) : nullptr;
    return value && value->isNumber() ? value->toInt() : 0;
}
