#include "JSONCategories.h"

#include "JSONErrorTrace.h"

namespace platform {

namespace {

// One call's parser and writer on the core, with the trace and the log
// line of the libraries' front ends.
class OneWordJSON : public JSONErrorTrace {
public:
    Expected<Value> objectWithString(std::string_view text) {
        JSONParseOptions options;
        options.whitespace = JSONParseOptions::Whitespace::CSpace;
        return parseText(text, std::move(options));
    }
    Expected<std::string> stringWithObject(const Value& value) {
        JSONWriteOptions options = layout(false, false);
        options.allowFragments = false;
        return writeValue(value, std::move(options));
    }
};

}  // namespace

std::optional<Value> JSONValue(std::string_view text) {
    OneWordJSON parser;
    return parser.valueOrLog(parser.objectWithString(text), "JSONValue");
}

std::optional<std::string> JSONRepresentation(const Value& value) {
    OneWordJSON writer;
    return writer.valueOrLog(writer.stringWithObject(value), "JSONRepresentation");
}

}  // namespace platform
