#pragma once

// An Error inside a value, for user-info dictionaries that carry one (an
// underlying error, the error a notification reports): {"domain": text,
// "code": integer, "userInfo": dictionary}. errorFromValue() reads that form
// back; anything else gives nothing.

#include <optional>

#include "Error.h"
#include "Value.h"

namespace platform {

Value errorAsValue(const Error& error);
std::optional<Error> errorFromValue(const Value& value);

}  // namespace platform
