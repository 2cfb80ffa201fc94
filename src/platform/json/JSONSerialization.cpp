#include "JSONSerialization.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "JSONWriter.h"

namespace platform {

namespace {

Error serializationError(std::string description) {
    return Error::withDescription(std::string(kCocoaErrorDomain), JSONSerialization::kErrorCode,
                                  std::move(description));
}

// Builds a Value from nlohmann-json's SAX events, keeping its own stack of
// open containers.
class ValueBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(json::number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(json::number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<std::int64_t>(u)));
        return add(Value(static_cast<std::uint64_t>(u)));
    }
    bool number_float(json::number_float_t d, const json::string_t& text) {
        // An integer too large for 64 bits arrives here: keep its digits.
        if (text.find_first_of(".eE") == std::string::npos) return add(Value(Decimal{text}));
        return add(Value(static_cast<double>(d)));
    }
    bool string(json::string_t& s) { return add(Value(std::move(s))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value::dictionary()); }
    bool key(json::string_t& k) {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() { return closeContainer(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return closeContainer(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the sentence
        std::string what = e.what();
        if (auto colon = what.find("] "); colon != std::string::npos) what.erase(0, colon + 2);
        error_ = fmt::format("The data is not valid JSON: {} (byte {})", what, position);
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& error() const { return error_; }
    Value take() { return std::move(root_); }

private:
    bool add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Value& top = stack_.back();
        if (top.isArray()) {
            top.asArray().push_back(std::move(v));
        } else {
            auto& d = top.asDictionary();
            auto [it, inserted] = d.try_emplace(std::move(keys_.back()), std::move(v));
            if (!inserted) it->second = std::move(v);
        }
        return true;
    }

    bool open(Value container) {
        if (stack_.size() >= JSONSerialization::kMaxDepth) {
            tooDeep_ = true;
            error_ = fmt::format("The data is nested deeper than {} levels", JSONSerialization::kMaxDepth);
            return false;
        }
        stack_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool closeContainer() {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }

    std::vector<Value> stack_;
    std::vector<std::string> keys_;
    Value root_;
    std::string error_;
    bool tooDeep_ = false;
};

std::string describeWriteFailure(const std::vector<JSONWriteError>& errors) {
    std::string text = "The value cannot be written as JSON: ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) text += ", ";
        text += describe(errors[i]);
    }
    return text;
}

}  // namespace

Expected<Value> JSONSerialization::JSONObjectWithData(std::span<const std::uint8_t> data, unsigned options) {
    if (data.empty()) return Unexpected(serializationError("The data is empty"));
    ValueBuilder builder;
    const bool ok = nlohmann::json::sax_parse(data.begin(), data.end(), &builder);
    if (!ok) return Unexpected(serializationError(builder.error().empty() ? "The data is not valid JSON" : builder.error()));
    Value v = builder.take();
    if (!(options & FragmentsAllowed) && !v.isArray() && !v.isDictionary())
        return Unexpected(serializationError("The JSON text is a single value, not an object or an array"));
    return v;
}

Expected<Value> JSONSerialization::JSONObjectWithData(std::string_view text, unsigned options) {
    return JSONObjectWithData(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

Expected<Data> JSONSerialization::dataWithJSONObject(const Value& object, unsigned options) {
    JSONWriteOptions o;
    o.escapeSlash = true;
    if (options & PrettyPrinted) {
        o.indent = "  ";
        o.keySeparator = " : ";
    }
    if (options & SortedKeys) o.keyOrder = JSONWriteOptions::KeyOrder::Sorted;
    o.allowFragments = (options & WritingFragmentsAllowed) != 0;
    o.maxDepth = kMaxDepth;
    std::vector<JSONWriteError> errors;
    std::string out;
    if (!JSONWriter(o).write(object, out, [&](const JSONWriteError& e) { errors.push_back(e); }))
        return Unexpected(serializationError(describeWriteFailure(errors)));
    return Data(out.begin(), out.end());
}

bool JSONSerialization::isValidJSONObject(const Value& object) { return dataWithJSONObject(object).has_value(); }

}  // namespace platform
