#pragma once

// The crash reporter's small HTTP client: binds requests to a base URL,
// adds its default headers (a request's own header of the same name wins)
// and runs each exchange as a CLSWebClientTransaction, keeping it in its
// running set until the completion has run.
//
// Completions of the asynchronous road run on the global queue; those of the
// synchronous road on the client's serial queue "com.kravlo.rest-client",
// before the call returns. The expectingResponse variants turn an exchange
// that succeeded with another status than the expected one into an error
// (CLSWebClientErrorDomain -1). The asynchronous road needs the main run loop
// running (the platform's URL connection lives there).
//
// An answer may be at most maximumAnswerBytes() long (the service setting
// Kravlo.MaximumAnswerBytes, 1 MiB when unset: hundreds of times a real
// settings answer): the asynchronous road gives its request that bound (the
// URL connection stops at the first byte past it, or at a longer announced
// length) and fails the exchange with kAnswerTooLargeError, so that no
// answer, however long or endless, is kept whole; the main run loop only
// hands the bytes on, and decoding happens on the transaction's queue,
// within answerLimits().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "CLSWebClientTransaction.h"
#include "CLSWebRequest.h"
#include "CLSWebResponse.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/URL.h"
#include "platform/Value.h"

class CLSWebClient : public std::enable_shared_from_this<CLSWebClient> {
public:
    static constexpr std::string_view kErrorDomain = "CLSWebClientErrorDomain";
    static constexpr std::int64_t kUnexpectedStatusError = -1;
    static constexpr std::int64_t kProtectionSpaceError = -2;
    static constexpr std::int64_t kAnswerTooLargeError = -3;
    static constexpr std::uint64_t kDefaultMaximumAnswerBytes = 1u << 20;

    // The bound on an answer's body (see above).
    static std::uint64_t maximumAnswerBytes();
    // The bounds a property-list answer is decoded within: its length, and
    // a nesting and a node count far above any settings answer.
    static constexpr int kMaximumAnswerDepth = 32;
    static constexpr std::uint64_t kMaximumAnswerObjects = 1u << 16;
    static platform::PropertyList::Limits answerLimits();

    using Completion = std::function<void(std::shared_ptr<CLSWebResponse>)>;

    static std::shared_ptr<CLSWebClient> create(platform::URL baseURL);
    explicit CLSWebClient(platform::URL baseURL);

    const platform::URL& URL() const { return url_; }

    // Percent-escapes everything but A-Z a-z 0-9 - . _ ~ (a blank is "%20").
    static std::string escapeURLString(std::string_view text);
    // The JSON value of the bytes; null when they are no JSON.
    static platform::Value decodeJSON(const platform::Data& data);
    // The JSON text of a value (the platform's serialisation); none for a
    // value JSON cannot hold.
    static std::optional<platform::Data> encodeJSON(const platform::Value& value);

    // Sets a default header (on the client's queue, waiting for it).
    void addValue(std::string_view value, std::string_view header);
    platform::HTTPHeaderFields defaultHeaders() const;
    std::size_t runningTransactionCount() const;

    void startRequest(std::shared_ptr<CLSWebRequest> request, Completion completion);
    void startRequest(std::shared_ptr<CLSWebRequest> request, std::uint64_t expectedStatus, Completion completion);
    void syncStartRequest(std::shared_ptr<CLSWebRequest> request, Completion completion);
    void syncStartRequest(std::shared_ptr<CLSWebRequest> request, std::uint64_t expectedStatus, Completion completion);

    // A GET of a path (resolved against the base URL) or of a URL.
    void getPath(std::string_view path, Completion completion);
    void getURL(const platform::URL& url, Completion completion);
    // A POST of the dictionary's entries as text fields.
    void postFormData(const platform::Value& dictionary, std::string_view path, Completion completion);

private:
    std::shared_ptr<CLSWebClientTransaction> prepare(const std::shared_ptr<CLSWebRequest>& request);
    static Completion expecting(std::uint64_t expectedStatus, Completion completion);

    platform::URL url_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    // Changed on the client's queue only.
    platform::HTTPHeaderFields defaultHeaders_;
    std::set<std::shared_ptr<CLSWebClientTransaction>> running_;
};
