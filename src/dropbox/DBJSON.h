#pragma once

// One object for both directions: a DBJsonParser and a DBJsonWriter behind
// the calls of each. After a failure the facade's own error trace is a copy
// of the component's, and the call answers the last (outermost) error.
// humanReadable and sortKeys are the writer's; maxDepth is the parser's, and
// setting it sets both.

#include <optional>
#include <string>
#include <string_view>

#include "DBJsonBase.h"
#include "DBJsonParser.h"
#include "DBJsonWriter.h"

class DBJSON : public DBJsonBase {
public:
    DBJSON();

    bool humanReadable() const { return writer_.humanReadable(); }
    void setHumanReadable(bool on) { writer_.setHumanReadable(on); }
    bool sortKeys() const { return writer_.sortKeys(); }
    void setSortKeys(bool on) { writer_.setSortKeys(on); }
    void setMaxDepth(std::uint64_t maxDepth) override;

    // An object or an array (allowScalar: any value).
    platform::Expected<platform::Value> objectWithString(std::optional<std::string_view> text, bool allowScalar = false);
    platform::Expected<platform::Value> fragmentWithString(std::optional<std::string_view> text) {
        return objectWithString(text, true);
    }
    // The text of an object or an array (allowScalar: of any value).
    platform::Expected<std::string> stringWithObject(const platform::Value& value, bool allowScalar = false);
    platform::Expected<std::string> stringWithFragment(const platform::Value& value) {
        return stringWithObject(value, true);
    }

    DBJsonParser& parser() { return parser_; }
    DBJsonWriter& writer() { return writer_; }

private:
    DBJsonParser parser_;
    DBJsonWriter writer_;
};
