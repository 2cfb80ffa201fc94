#include "SBJsonWriter.h"

using namespace platform;

Expected<std::string> SBJsonWriter::stringWithObject(const Value& value) {
    clearErrorTrace();
    depth_ = 0;
    JSONWriteOptions options;
    if (humanReadable_) {
        options.indent = "  ";
        options.keySeparator = " : ";
    }
    if (sortKeys_) options.keyOrder = JSONWriteOptions::KeyOrder::Sorted;
    options.allowFragments = false;
    options.maxDepth = maxDepth_;
    auto text = JSONWriter(std::move(options)).write(value, [this](const JSONWriteError& e) {
        for (auto& [code, description] : errorsFor(e)) addErrorWithCode(code, std::move(description));
    });
    if (!text) return Unexpected(errorTrace_.back());
    return std::move(*text);
}
