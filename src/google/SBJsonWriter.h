#pragma once

// The Google library's JSON writer: a Value (an object or an array at the
// top) to JSON text, on the platform's JSON core.
//
// Layout: compact, or with humanReadable each element and member on its own
// line indented two blanks per level and " : " between name and value; keys
// in the dictionary's order, or sorted with sortKeys. Only '"', '\' and
// control characters are escaped ("\u%04x" for those without a short form).
//
// Refused (code 1) instead of written as text no reader takes: NaN,
// infinities, data and dates, and strings that are not UTF-8. A member
// whose value fails adds code 1 "Unsupported value for key %@ in object".
// Nesting deeper than maxDepth is code 7, and so is a container that holds
// itself.

#include "SBJsonBase.h"

class SBJsonWriter : public SBJsonBase {
public:
    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }

    // The JSON text, or the last error of the trace. A value that is not an
    // object or an array is code 4.
    platform::Expected<std::string> stringWithObject(const platform::Value& value);

private:
    bool sortKeys_ = false;
    bool humanReadable_ = false;
};
