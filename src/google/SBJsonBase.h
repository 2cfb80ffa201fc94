#pragma once

// What the JSON parser and writer of the Google library share: the error
// trace of the last call and the nesting limit.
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
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

class SBJsonBase {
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

    virtual ~SBJsonBase() = default;

    // The errors of the last call, innermost first; empty before the first error.
    const std::vector<platform::Error>& errorTrace() const { return errorTrace_; }
    std::uint64_t depth() const { return depth_; }
    std::uint64_t maxDepth() const { return maxDepth_; }
    // 0 means no limit (a hard limit of the JSON core still holds).
    void setMaxDepth(std::uint64_t maxDepth) { maxDepth_ = maxDepth; }

    void addErrorWithCode(std::int64_t code, std::string description);
    void clearErrorTrace();

    // Observers of the trace are told before (prior true) and after each change.
    using TraceObserver = std::function<void(bool prior)>;
    void addErrorTraceObserver(TraceObserver observer) { observers_.push_back(std::move(observer)); }

    // The trace as one text for logs: the descriptions, innermost first.
    std::string errorTraceDescription() const;

    // The errors (code, description) this library reports for a failure of
    // the JSON core, in the order they join the trace.
    static std::vector<std::pair<std::int64_t, std::string>> errorsFor(const platform::JSONParseError& error);
    static std::vector<std::pair<std::int64_t, std::string>> errorsFor(const platform::JSONWriteError& error);

protected:
    void notify(bool prior) const;

    std::vector<platform::Error> errorTrace_;
    std::uint64_t depth_ = 0;
    std::uint64_t maxDepth_ = kDefaultMaxDepth;
    std::vector<TraceObserver> observers_;
};
