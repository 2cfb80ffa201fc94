/*
 * Parses through the shared core, taking white space to be the C locale's space class.
 */
#include "SBJsonParser.h"

using namespace platform;

Expected<Value> SBJsonParser::objectWithString(std::optional<std::string_view> text) {
    JSONParseOptions options;
    options.whitespace = JSONParseOptions::Whitespace::CSpace;
    return parseText(text, std::move(options));
}
