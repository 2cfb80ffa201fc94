#pragma once

// The error trace and nesting limit that the JSON front ends of the Google
// and Dropbox libraries share: both report failures with the same domain,
// codes and texts, so one piece of code turns the core's failures into
// them, and each front end only chooses its grammar and layout.
//
// Errors are in the domain "org.venthold.JSON.ErrorDomain" with codes 1-12
// (the Code enumeration). The trace keeps every error of the last call,
// innermost first; each error's user info holds its description and, from
// the second on, the error before it under the underlying-error key. That
// underlying entry carries the earlier error's domain, code and description
// only (not its own underlying error), so that a long trace (a text nested
// thousands deep) does not become a chain thousands of levels deep: the full
// chain is the trace itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "JSONParser.h"
#include "JSONWriter.h"

namespace platform {

class JSONErrorTrace {
public:
    static constexpr std::string_view kErrorDomain = "org.venthold.JSON.ErrorDomain";
    enum Code : std::int64_t {
        kUnsupported = 1,    // value can't be written
        kParseNumber = 2,    // bad number
        kParse = 3,          // parse error
        kFragment = 4,       // not a container
        kControl = 5,        // control character in a string
        kUnicode = 6,        // bad \u escape or bytes that are not UTF-8
        kDepth = 7,          // too deep
        kEscape = 8,         // bad escape
        kTrailingComma = 9,
        kTrailingGarbage = 10,
        kEndOfInput = 11,
        kInput = 12,         // no input
    };
    static constexpr std::uint64_t kDefaultMaxDepth = 512;

    virtual ~JSONErrorTrace() = default;

    // The errors of the last call, innermost first; empty before the first
    // error and after a call that succeeded.
    const std::vector<Error>& errorTrace() const { return errorTrace_; }
    std::uint64_t depth() const { return depth_; }
    std::uint64_t maxDepth() const { return maxDepth_; }
    // 0 means no limit (the core's hard limit still holds).
    virtual void setMaxDepth(std::uint64_t maxDepth) { maxDepth_ = maxDepth; }

    void addErrorWithCode(std::int64_t code, std::string description);
    void clearErrorTrace();
    // Replaces the trace with a copy of another one (a facade taking over
    // the trace of its parser or writer).
    void setErrorTrace(std::vector<Error> trace);

    // Observers of the trace are told before (prior true) and after each change.
    using TraceObserver = std::function<void(bool prior)>;
    void addErrorTraceObserver(TraceObserver observer) { observers_.push_back(std::move(observer)); }

    // The trace as one text for logs: the descriptions, innermost first.
    std::string errorTraceDescription() const;

    // For the one-word calls (JSONValue, JSONRepresentation, ...): the
    // result's value, or nothing after one log line "-<call> failed. Error
    // trace is: <trace>".
    template <typename T>
    std::optional<T> valueOrLog(Expected<T> result, std::string_view call) const {
        if (result) return std::move(*result);
        logFailure(call);
        return std::nullopt;
    }

    // The errors (code, description) reported for a failure of the JSON
    // core, in the order they join the trace.
    static std::vector<std::pair<std::int64_t, std::string>> errorsFor(const JSONParseError& error);
    static std::vector<std::pair<std::int64_t, std::string>> errorsFor(const JSONWriteError& error);

protected:
    // One top-level parse: clears the trace, resets the depth and reads the
    // text with the grammar of `options` (maxDepth is this object's). No
    // text is code 12.
    Expected<Value> parseText(std::optional<std::string_view> text, JSONParseOptions options);
    // One top-level write with the layout of `options` (maxDepth is this
    // object's).
    Expected<std::string> writeValue(const Value& value, JSONWriteOptions options);
    // The layout both front ends write: compact, or one element or member a
    // line indented two blanks per level with " : " between name and value;
    // keys in the dictionary's order or sorted.
    static JSONWriteOptions layout(bool humanReadable, bool sortKeys);

    void notify(bool prior) const;
    void logFailure(std::string_view call) const;

    std::vector<Error> errorTrace_;
    std::uint64_t depth_ = 0;
    std::uint64_t maxDepth_ = kDefaultMaxDepth;
    std::vector<TraceObserver> observers_;
};

}  // namespace platform
