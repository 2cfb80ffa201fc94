#pragma once

// Typed lookups in decoded JSON objects, through which every Box model
// property reads its value: a value is handed out only when it is of the
// kind the caller expects, so that a number where a string belongs, or a
// JSON null, never reaches a caller that cannot take it.
//
// Answers: the value (shared, not copied, for arrays and objects); a null
// Value for a JSON null when null is allowed (the service's "no value");
// nothing in every other case (the key missing, the value of another kind,
// a null not allowed, the dictionary no JSON object at all).

#include <optional>
#include <string_view>

#include "platform/Value.h"

// The kinds of JSON value a lookup may expect. Number takes integers, reals,
// decimal numbers and booleans (JSON's true and false are numbers to the
// models, as to the platform's JSON reader).
enum class BoxJSONType { String, Number, Dictionary, Array };

bool box_valueHasType(const platform::Value& value, BoxJSONType type);

std::optional<platform::Value> box_ensureObjectForKey(std::string_view key, const platform::Value& dictionary,
                                                      BoxJSONType expectedType, bool nullAllowed);
// The same; a JSON null that the lookup would answer becomes nothing when
// suppressNullAsNil is set.
std::optional<platform::Value> box_ensureObjectForKey(std::string_view key, const platform::Value& dictionary,
                                                      BoxJSONType expectedType, bool nullAllowed,
                                                      bool suppressNullAsNil);
