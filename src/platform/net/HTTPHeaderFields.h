#pragma once

// The header fields of an HTTP request or response: an ordered list of
// (name, value) pairs whose names are compared ignoring case.
//
// A response keeps every field as it came, duplicates included (several
// "Set-Cookie" fields stay apart); value() joins fields of one name with
// ", ", values() answers them one by one. A request sets, adds and removes
// fields: set() replaces every field of the name, add() appends to the value
// already there with "," (a new field when there is none).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace platform {

class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Field> fields);

    // The fields of that name joined with ", "; none when there is none.
    std::optional<std::string> value(std::string_view name) const;
    // Each field of that name, in order.
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const;

    // Replaces every field of the name by one (appended when there was none).
    void set(std::string_view name, std::string_view value);
    // Appends ",value" to the first field of the name, or a new field.
    void add(std::string_view name, std::string_view value);
    // Appends one more field of the name, keeping those there (responses).
    void append(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    friend bool operator==(const HTTPHeaderFields&, const HTTPHeaderFields&) = default;

private:
    std::vector<Field> fields_;
};

}  // namespace platform
