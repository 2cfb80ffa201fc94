/*
 * Fixes the parse options (C-locale white space, numbers as normalised decimals) and hands the
 * text to the shared core; the two public calls differ only in whether a lone scalar is accepted.
 */
#include "DBJsonParser.h"

using namespace platform;

Expected<Value> DBJsonParser::parse(std::optional<std::string_view> text, bool allowFragments) {
    JSONParseOptions options;
    options.whitespace = JSONParseOptions::Whitespace::CSpace;
    options.numbers = JSONParseOptions::Numbers::NormalizedDecimal;
    options.allowFragments = allowFragments;
    return parseText(text, std::move(options));
}

Expected<Value> DBJsonParser::objectWithString(std::optional<std::string_view> text) { return parse(text, false); }

Expected<Value> DBJsonParser::fragmentWithString(std::optional<std::string_view> text) { return parse(text, true); }
