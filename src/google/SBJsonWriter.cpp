/*
 * Writes through the shared core with this writer's layout, and refuses fragments: only an object
 * or an array may be at the top.
 */
#include "SBJsonWriter.h"

using namespace platform;

Expected<std::string> SBJsonWriter::stringWithObject(const Value& value) {
    JSONWriteOptions options = layout(humanReadable_, sortKeys_);
    options.allowFragments = false;
    return writeValue(value, std::move(options));
}
