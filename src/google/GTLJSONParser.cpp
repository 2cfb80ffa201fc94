/*
 * Thin wrappers over the platform JSON serialisation: writing encodes a value to bytes or text,
 * and reading parses bytes or text.
 */
#include "google/GTLJSONParser.h"

#include "platform/json/JSONSerialization.h"

using platform::JSONSerialization;

platform::Expected<platform::Data> GTLJSONParser::dataWithObject(const platform::Value& object, bool humanReadable) {
    // Readable output sets only PrettyPrinted; otherwise no options are passed, which gives
    // compact output.
    return JSONSerialization::dataWithJSONObject(object, humanReadable ? unsigned{JSONSerialization::PrettyPrinted} : 0u);
}

platform::Expected<std::string> GTLJSONParser::stringWithObject(const platform::Value& object, bool humanReadable) {
    auto data = dataWithObject(object, humanReadable);
    // A writing error is passed on unchanged; only a successful result is converted to text.
    if (!data) return platform::Unexpected(data.error());
    return platform::toString(*data);
}

platform::Expected<platform::Value> GTLJSONParser::objectWithData(std::span<const std::uint8_t> data) {
    return JSONSerialization::JSONObjectWithData(data, JSONSerialization::MutableContainers);
}

platform::Expected<platform::Value> GTLJSONParser::objectWithString(std::string_view text) {
    return JSONSerialization::JSONObjectWithData(text, JSONSerialization::MutableContainers);
}
