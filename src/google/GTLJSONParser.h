#pragma once

// The JSON reader and writer of the API runtime, on the platform's JSON
// serialisation. Parsed containers are always mutable (the object model
// changes the dictionaries it decodes in place); written JSON is compact
// unless asked for in readable form.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

class GTLJSONParser {
public:
    static platform::Expected<platform::Data> dataWithObject(const platform::Value& object, bool humanReadable);
    static platform::Expected<std::string> stringWithObject(const platform::Value& object, bool humanReadable);
    static platform::Expected<platform::Value> objectWithData(std::span<const std::uint8_t> data);
    static platform::Expected<platform::Value> objectWithString(std::string_view text);
};
