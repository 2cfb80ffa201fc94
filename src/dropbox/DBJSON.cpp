/*
 * Forwards each call to its parser or writer and afterwards copies that component's error trace
 * into its own, so the facade's trace describes the last call in either direction.
 */
#include "DBJSON.h"

using namespace platform;

// The default limit is pushed to the parser and the writer too, not only the base.
DBJSON::DBJSON() { setMaxDepth(kDefaultMaxDepth); }

// Keeping all three in step is the only way the facade's depth matches its components'.
void DBJSON::setMaxDepth(std::uint64_t maxDepth) {
    DBJsonBase::setMaxDepth(maxDepth);
    parser_.setMaxDepth(maxDepth);
    writer_.setMaxDepth(maxDepth);
}

Expected<Value> DBJSON::objectWithString(std::optional<std::string_view> text, bool allowScalar) {
    auto value = allowScalar ? parser_.fragmentWithString(text) : parser_.objectWithString(text);
    setErrorTrace(parser_.errorTrace());
    return value;
}

Expected<std::string> DBJSON::stringWithObject(const Value& value, bool allowScalar) {
    auto text = allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value);
    setErrorTrace(writer_.errorTrace());
    return text;
}
