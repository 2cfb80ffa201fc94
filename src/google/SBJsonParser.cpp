#include "SBJsonParser.h"

using namespace platform;

Expected<Value> SBJsonParser::objectWithString(std::optional<std::string_view> text) {
    clearErrorTrace();
    depth_ = 0;
    if (!text) {
        addErrorWithCode(kInput, "Input was 'nil'");
        return Unexpected(errorTrace_.back());
    }
    JSONParseOptions options;
    options.whitespace = JSONParseOptions::Whitespace::CSpace;
    options.maxDepth = maxDepth_;
    auto value = JSONParser(std::move(options)).parse(*text, [this](const JSONParseError& e) {
        for (auto& [code, description] : errorsFor(e)) addErrorWithCode(code, std::move(description));
    });
    if (!value) return Unexpected(errorTrace_.back());
    return std::move(*value);
}
