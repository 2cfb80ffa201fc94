#include "JSONCategories.h"

#include "SBJsonParser.h"
#include "SBJsonWriter.h"
#include "platform/Log.h"

using namespace platform;

std::optional<Value> JSONValue(std::string_view text) {
    SBJsonParser parser;
    auto value = parser.objectWithString(text);
    if (!value) {
        log("-JSONValue failed. Error trace is: {}", parser.errorTraceDescription());
        return std::nullopt;
    }
    return std::move(*value);
}

std::optional<std::string> JSONRepresentation(const Value& value) {
    SBJsonWriter writer;
    auto text = writer.stringWithObject(value);
    if (!text) {
        log("-JSONRepresentation failed. Error trace is: {}", writer.errorTraceDescription());
        return std::nullopt;
    }
    return std::move(*text);
}
