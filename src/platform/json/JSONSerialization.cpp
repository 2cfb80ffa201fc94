/*
 * Reads JSON bytes into a Value by running nlohmann-json's SAX parser with a ValueBuilder, which
 * tracks open arrays and objects while their elements collect in a ContainerStack until each
 * container closes. Writing maps the writing flags onto JSONWriteOptions and runs JSONWriter,
 * collecting its errors. Every failure on either path becomes an Error in kCocoaErrorDomain with
 * kErrorCode and a sentence describing it.
 */
#include "JSONSerialization.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ContainerStack.h"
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
    // Values up to INT64_MAX become signed integers; only larger ones, such as
    // 18446744073709551615, stay unsigned.
    bool number_unsigned(json::number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<std::int64_t>(u)));
        return add(Value(static_cast<std::uint64_t>(u)));
    }
    // A text with no '.', 'e' or 'E' can only be an out-of-range integer, such as
    // "123456789012345678901234", which is kept as Decimal text instead of a rounded double.
    bool number_float(json::number_float_t d, const json::string_t& text) {
        // An integer too large for 64 bits arrives here: keep its digits.
        if (text.find_first_of(".eE") == std::string::npos) return add(Value(Decimal{text}));
        return add(Value(static_cast<double>(d)));
    }
    bool string(json::string_t& s) { return add(Value(std::move(s))); }
    // Returning false stops sax_parse, so a binary event fails the whole parse with the generic
    // message.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    // The name waits in the innermost Open until its value arrives; start_object has always pushed
    // one first.
    bool key(json::string_t& k) {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return closeContainer(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return closeContainer(); }
    // Returning false makes sax_parse return false; JSONObjectWithData then reads error_.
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
    // An open array or object; its elements wait in built_.
    struct Open {
        bool object;
        std::size_t start;
        std::string key;  // of the member being read (objects)
    };

    // With no container open, the value is the whole document. Moving the key out leaves it empty
    // until the next key event.
    bool add(Value v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Open& top = open_.back();
        if (top.object)
            built_.add(std::move(top.key), std::move(v));  // a later member of the same name wins
        else
            built_.add(std::move(v));
        return true;
    }

    bool open(bool object) {
        // open_.size() counts the containers already open, so with kMaxDepth 512 the 513th nested
        // container fails.
        if (open_.size() >= JSONSerialization::kMaxDepth) {
            tooDeep_ = true;
            error_ = fmt::format("The data is nested deeper than {} levels", JSONSerialization::kMaxDepth);
            return false;
        }
        // start marks where this container's elements begin in built_, so closing gathers exactly
        // those.
        open_.push_back({object, object ? built_.dictionaryStart() : built_.arrayStart(), {}});
        return true;
    }

    bool closeContainer() {
        // The entry is moved out before pop_back destroys it; the finished container is then added
        // to its parent, or becomes the root.
        const Open done = std::move(open_.back());
        open_.pop_back();
        return add(done.object ? built_.closeDictionary(done.start) : built_.closeArray(done.start));
    }

    std::vector<Open> open_;
    ContainerStack built_;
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
    // Empty input is refused before nlohmann-json sees it.
    if (data.empty()) return Unexpected(serializationError("The data is empty"));
    ValueBuilder builder;
    const bool ok = nlohmann::json::sax_parse(data.begin(), data.end(), &builder);
    // The generic message covers failures that never reached parse_error or open, such as a binary
    // event.
    if (!ok) return Unexpected(serializationError(builder.error().empty() ? "The data is not valid JSON" : builder.error()));
    Value v = builder.take();
    // Fragments are checked only after a successful parse, so a bare number like 5 parses fully
    // and is then refused.
    if (!(options & FragmentsAllowed) && !v.isArray() && !v.isDictionary())
        return Unexpected(serializationError("The JSON text is a single value, not an object or an array"));
    return v;
}

Expected<Value> JSONSerialization::JSONObjectWithData(std::string_view text, unsigned options) {
    // Views the same characters as bytes without copying them.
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
    // The sink gathers every error the writer reports; write returning false means nothing usable
    // was produced.
    if (!JSONWriter(o).write(object, out, [&](const JSONWriteError& e) { errors.push_back(e); }))
        return Unexpected(serializationError(describeWriteFailure(errors)));
    return Data(out.begin(), out.end());
}

// Uses the default options, so a top-level fragment is invalid. The whole value is written and the
// text discarded.
bool JSONSerialization::isValidJSONObject(const Value& object) { return dataWithJSONObject(object).has_value(); }

}  // namespace platform
