/*
 * Each call makes a fresh parser or writer, so no state carries over between calls, and passes the
 * result through valueOrLog under the call's name.
 */
#include "JSONCategories.h"

#include "SBJsonParser.h"
#include "SBJsonWriter.h"

using namespace platform;

std::optional<Value> JSONValue(std::string_view text) {
    SBJsonParser parser;
    return parser.valueOrLog(parser.objectWithString(text), "JSONValue");
}

std::optional<std::string> JSONRepresentation(const Value& value) {
    SBJsonWriter writer;
    return writer.valueOrLog(writer.stringWithObject(value), "JSONRepresentation");
}
