#pragma once

// One parameter of an OAuth 1.0 request (name and value), and the routines
// that turn query strings and dictionaries into parameter lists and back.
//
// Escaping is the OAuth toolkit's (MPURLEscapingAdditions.h): everything but
// letters, digits and - . _ ~ becomes %XX of its UTF-8 bytes, "%" included,
// so a value holding "%2F" goes out as "%252F" and means those three
// characters, not a "/" (RFC 5849, 3.6).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

class MPURLRequestParameter {
public:
    MPURLRequestParameter() = default;
    MPURLRequestParameter(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), value_(std::move(value)) {}
    virtual ~MPURLRequestParameter() = default;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // May be absent; it then encodes as "name=".
    const std::optional<std::string>& value() const { return value_; }
    void setValue(std::optional<std::string> value) { value_ = std::move(value); }

    // "name=value", both escaped.
    std::string URLEncodedParameterString() const;
    // By name, then by value, in the platform's string order (UTF-16 code
    // units; byte order for ASCII: "B" before "a"). Negative, 0, positive.
    int compare(const MPURLRequestParameter& other) const;
    // "<MPURLRequestParameter: 0x... name=value>"
    std::string description() const;

    // The pairs of a query string in their order. Blanks and line breaks in
    // front of each name and value are skipped; values are unescaped (a
    // value whose escapes are not UTF-8 is absent), and so are names (one
    // that does not decode stays as written).
    static std::vector<MPURLRequestParameter> parametersFromString(std::string_view query);
    // The same as a dictionary of strings; a later name replaces an earlier.
    static platform::Value parameterDictionaryFromString(std::string_view query);
    // One parameter per entry (name = key, value = the entry as text), in
    // key order.
    static std::vector<MPURLRequestParameter> parametersFromDictionary(const platform::Value& dictionary);
    // URLEncodedParameterString of each, joined by "&".
    static std::string parameterStringForParameters(const std::vector<MPURLRequestParameter>& parameters);
    static std::string parameterStringForDictionary(const platform::Value& dictionary);

    friend bool operator==(const MPURLRequestParameter& a, const MPURLRequestParameter& b) {
        return a.name_ == b.name_ && a.value_ == b.value_;
    }

protected:
    virtual const char* className() const { return "MPURLRequestParameter"; }

private:
    std::string name_;
    std::optional<std::string> value_;
};
