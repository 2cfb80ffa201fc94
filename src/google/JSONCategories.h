#pragma once

// The one-word JSON calls that the Google and the Dropbox libraries share
// (one definition serves both): a JSON text to its object or array, and an
// object or array to compact JSON text. Each call makes its own parser or
// writer with the default options, so any thread may use them. A failure
// logs "-JSONValue failed. Error trace is: ..." or "-JSONRepresentation
// failed. Error trace is: ..." once and answers nothing.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

std::optional<platform::Value> JSONValue(std::string_view text);
std::optional<std::string> JSONRepresentation(const platform::Value& value);
