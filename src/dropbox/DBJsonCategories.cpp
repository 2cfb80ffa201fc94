/*
 * Each call builds its own parser or writer, and `valueOrLog` turns a failure into a logged, empty
 * optional.
 */
#include "DBJsonCategories.h"

#include "DBJsonParser.h"
#include "DBJsonWriter.h"

using namespace platform;

std::optional<Value> JSONFragmentValue(std::string_view text) {
    DBJsonParser parser;
    return parser.valueOrLog(parser.fragmentWithString(text), "JSONFragmentValue");
}

std::optional<std::string> JSONFragment(const Value& value) {
    DBJsonWriter writer;
    return writer.valueOrLog(writer.stringWithFragment(value), "JSONFragment");
}
