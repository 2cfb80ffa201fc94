#pragma once

// The Dropbox library's JSON writer: a Value to JSON text.
//
// Layout: compact, or with humanReadable each element and member on its own
// line indented two blanks per level and " : " between name and value (an
// empty container stays "[]" or "{}"); keys in the dictionary's order, or
// sorted with sortKeys. Only '"', '\' and control characters are escaped
// ("\u%04x" for those without a short form); "/" and non-ASCII characters
// stay as they are. Booleans are true and false, numbers their text.
//
// Refused with code 1 instead of written as text no reader takes: NaN,
// infinities, data and dates, strings that are not UTF-8; a member whose
// value fails adds code 1 "Unsupported value for key %@ in object". Nesting
// beyond maxDepth, or a container that holds itself, is code 7.

#include "DBJsonBase.h"

class DBJsonWriter : public DBJsonBase {
public:
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool on) { humanReadable_ = on; }
    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool on) { sortKeys_ = on; }

    // The text of an object or an array, or the last error of the trace
    // (any other value is code 4).
    platform::Expected<std::string> stringWithObject(const platform::Value& value);
    // The text of any value.
    platform::Expected<std::string> stringWithFragment(const platform::Value& value);

private:
    platform::Expected<std::string> write(const platform::Value& value, bool allowFragments);

    bool humanReadable_ = false;
    bool sortKeys_ = false;
};
