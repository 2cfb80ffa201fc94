#pragma once

// The one-word JSON calls that the Google and the Dropbox libraries share
// (one definition serves both): a JSON text to its object or array, and an
// object or array to compact JSON text. They read and write the Google
// library's grammar (SBJsonParser, SBJsonWriter: a comma between elements
// may be left out, white space is the C locale's) and report failures with
// the error trace both libraries use (JSONErrorTrace). Each call makes its
// own parser or writer with the default options, so any thread may use
// them. A failure logs "-JSONValue failed. Error trace is: ..." or
// "-JSONRepresentation failed. Error trace is: ..." once and answers
// nothing.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

std::optional<Value> JSONValue(std::string_view text);
std::optional<std::string> JSONRepresentation(const Value& value);

}  // namespace platform
