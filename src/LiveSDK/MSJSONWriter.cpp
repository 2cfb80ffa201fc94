/*
 * Writes a Value as text in the library's layout by configuring the platform JSON writer; JSONText
 * builds the text once and caches it. Without usable member information the root is written whole.
 * With it, JSONText writes the object itself, member by member, and indents each nested value by
 * re-tabbing the lines the writer produced. Writer failures become exceptions: a cycle raises
 * MSJSONWriterCycleException, and anything else raises NSInvalidArgumentException.
 */
#include "MSJSONWriter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/Text.h"
#include "platform/json/JSONWriter.h"

using namespace platform;

namespace {

JSONWriteOptions layout() {
    JSONWriteOptions o;
    o.indent = "\t";
    o.keySeparator = ": ";
    o.breakEmptyContainers = true;
    o.keyOrder = JSONWriteOptions::KeyOrder::CaseInsensitive;
    o.escapes = JSONWriteOptions::Escapes::ASCII;
    o.nonFiniteAsNull = true;
    // The proxy replaces dates with raw text that is written as it is, and data with its
    // description string. Every other value is written normally.
    o.proxy = [](const Value& v) -> std::optional<std::variant<Value, JSONRawText>> {
        if (v.isDate()) {
            // Seconds are scaled to milliseconds and then truncated toward zero: 1.5 s gives 1500,
            // and -1.0005 s gives -1000.
            const auto ms = static_cast<long long>(std::trunc(v.asDate().secondsSince1970 * 1000.0));
            return JSONRawText{fmt::format("\"\\/Date({})\\/\"", ms)};
        }
        if (v.isData()) return Value(v.description());
        return std::nullopt;
    };
    return o;
}

// The text of a value at the top level, or the exception its failure raises.
std::string write(const Value& value) {
    std::optional<JSONWriteError> first;
    auto text = JSONWriter(layout()).write(value, [&](const JSONWriteError& e) {
        if (!first) first = e;
    });
    if (text) return std::move(*text);
    if (first && first->kind == JSONWriteErrorKind::Cycle)
        throw MSJSONWriterCycleException(fmt::format("Cycle found when generating JSON text: {}", first->detail));
    throw Exception("NSInvalidArgumentException",
                    first ? fmt::format("Unable to write JSON text: {}", describe(*first)) : "Unable to write JSON text");
}

// The text of a nested value written one level deeper.
std::string indented(const Value& value) {
    std::string text = write(value);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        // Each line after the first gains one tab, so a nested "{\n\t\"a\": 1\n}" becomes
        // "{\n\t\t\"a\": 1\n\t}".
        if (c == '\n') out.push_back('\t');  // JSON strings hold no raw line breaks
    }
    return out;
}

}  // namespace

MSJSONWriter::MSJSONWriter(Value value) : root_(std::move(value)) {}

MSJSONWriter::MSJSONWriter(Value value, Value memberInfo) : root_(std::move(value)), memberInfo_(std::move(memberInfo)) {}

std::string MSJSONWriter::textForValue(const Value& value) { return MSJSONWriter(value).JSONText(); }

std::string MSJSONWriter::escapeStringValue(std::string_view text) {
    const std::string quoted = write(Value(text));
    // The written string is quoted, so dropping its first and last characters leaves the escaped
    // body.
    return quoted.substr(1, quoted.size() - 2);
}

const std::string& MSJSONWriter::JSONText() {
    if (text_) return *text_;
    // Member information that is neither an array nor a dictionary is ignored, and the root is
    // written whole.
    if (!memberInfo_ || !(memberInfo_->isArray() || memberInfo_->isDictionary())) {
        text_ = write(root_);
        return *text_;
    }
    // The root as an object with the chosen members: (key, name written).
    std::vector<std::pair<std::string, std::string>> members;
    if (memberInfo_->isArray()) {
        for (const Value& key : memberInfo_->asArray())
            if (key.isString()) members.emplace_back(key.asString(), key.asString());
    } else {
        for (const auto& [key, name] : memberInfo_->asDictionary()) members.emplace_back(key, name.toString(key));
        // Keys compare by their lower-case form, with ties broken by exact bytes: "b", "A", "a"
        // are written as "A", "a", "b".
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) {
                             const std::string la = asciiLowercase(a.first), lb = asciiLowercase(b.first);
                             return la != lb ? la < lb : a.first < b.first;
                         });
    }
    std::string out = "{\n\t";
    bool first = true;
    for (const auto& [key, name] : members) {
        const Value* member = root_.get(key);
        // Keys the root lacks are skipped without a separator. When none are found, the text is
        // "{", a tabbed empty line, and "}".
        if (member == nullptr) continue;
        if (!first) out += ",\n\t";
        first = false;
        out += write(Value(name));
        out += ": ";
        out += indented(*member);
    }
    out += "\n}";
    text_ = std::move(out);
    return *text_;
}
