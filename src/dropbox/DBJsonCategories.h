#pragma once

// The one-word JSON calls of the Dropbox library. JSONValue and
// JSONRepresentation are the platform's (platform/json/JSONCategories.h,
// one definition serves the Google and the Dropbox libraries): a JSON text
// to its object or array, an object or array to compact JSON text. The
// fragment calls add any JSON value:
//
//   JSONFragmentValue("42")  -> the number 42 (a Decimal "42")
//   JSONFragment("a")        -> "\"a\""
//
// Each call makes its own parser or writer, so any thread may use them. A
// failure logs "-JSONFragmentValue failed. Error trace is: ..." (or
// "-JSONFragment failed. ...") once and answers nothing.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JSONCategories.h"
#include "platform/Value.h"

std::optional<platform::Value> JSONFragmentValue(std::string_view text);
std::optional<std::string> JSONFragment(const platform::Value& value);
