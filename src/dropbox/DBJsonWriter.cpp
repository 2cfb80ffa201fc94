/*
 * Builds the write options from the two layout flags on every call, so a changed flag takes effect
 * at the next write, then adds whether a lone scalar may be written.
 */
#include "DBJsonWriter.h"

using namespace platform;

Expected<std::string> DBJsonWriter::write(const Value& value, bool allowFragments) {
    JSONWriteOptions options = layout(humanReadable_, sortKeys_);
    options.allowFragments = allowFragments;
    return writeValue(value, std::move(options));
}

Expected<std::string> DBJsonWriter::stringWithObject(const Value& value) { return write(value, false); }

Expected<std::string> DBJsonWriter::stringWithFragment(const Value& value) { return write(value, true); }
