/*
 * Runs HTTP exchanges against a base URL and adds the client's default headers to each request.
 * Each transaction stays in a running set until its completion has run. After construction,
 * defaultHeaders_ and running_ are touched only in blocks on the client's serial queue: the
 * accessors read them through sync, and prepare is called only from such blocks. The asynchronous
 * road goes from the client's queue to the transaction, then to the global queue for the
 * completion, and back to the client's queue to drop the transaction. The synchronous road does
 * all of this inside one sync block. Static helpers supply the answer bounds and JSON encoding and
 * decoding.
 */
#include "CLSWebClient.h"

#include <algorithm>
#include <cstdint>

#include "platform/PercentEncoding.h"
#include "platform/ServiceSettings.h"
#include "platform/json/JSONSerialization.h"

std::shared_ptr<CLSWebClient> CLSWebClient::create(platform::URL baseURL) {
    return std::make_shared<CLSWebClient>(std::move(baseURL));
}

CLSWebClient::CLSWebClient(platform::URL baseURL)
    : url_(std::move(baseURL)), queue_(platform::DispatchQueue::createSerial("com.kravlo.rest-client")) {
    // The platform's JSON serialisation is always there.
    defaultHeaders_.set("Accept", "application/json, application/x-plist");
}

std::string CLSWebClient::escapeURLString(std::string_view text) {
    return platform::percentEncode(text, platform::kUnreservedSet);
}

std::uint64_t CLSWebClient::maximumAnswerBytes() {
    try {
        const auto setting = platform::ServiceSettings::value("Kravlo", "MaximumAnswerBytes");
        // A setting that is missing, not a number, zero or negative falls back to the 1 MiB
        // default; a positive value is used as it is.
        if (setting && setting->isNumber() && setting->toInt() > 0) return static_cast<std::uint64_t>(setting->toInt());
    } catch (const std::exception&) {
        // An unreadable settings file: the default bound holds.
    }
    return kDefaultMaximumAnswerBytes;
}

platform::PropertyList::Limits CLSWebClient::answerLimits() {
    // Clamping to SIZE_MAX keeps a 64-bit setting from wrapping where size_t is narrower: with a
    // 32-bit size_t, a setting of 2^33 becomes SIZE_MAX, not 0.
    return {.maxBytes = static_cast<std::size_t>(std::min<std::uint64_t>(maximumAnswerBytes(), SIZE_MAX)),
            .maxDepth = kMaximumAnswerDepth,
            .maxObjects = kMaximumAnswerObjects};
}

platform::Value CLSWebClient::decodeJSON(const platform::Data& data) {
    auto value = platform::JSONSerialization::JSONObjectWithData(std::span<const std::uint8_t>(data));
    return value ? std::move(*value) : platform::Value();
}

std::optional<platform::Data> CLSWebClient::encodeJSON(const platform::Value& value) {
    auto data = platform::JSONSerialization::dataWithJSONObject(value);
    if (!data) return std::nullopt;
    return std::move(*data);
}

void CLSWebClient::addValue(std::string_view value, std::string_view header) {
    // Capturing the string views by reference is sound because sync waits for the block to finish.
    queue_->sync([&] { defaultHeaders_.set(header, value); });
}

platform::HTTPHeaderFields CLSWebClient::defaultHeaders() const {
    platform::HTTPHeaderFields copy;
    queue_->sync([&] { copy = defaultHeaders_; });
    return copy;
}

std::size_t CLSWebClient::runningTransactionCount() const {
    std::size_t count = 0;
    queue_->sync([&] { count = running_.size(); });
    return count;
}

// On the client's queue: the URL, the default headers, a running transaction.
std::shared_ptr<CLSWebClientTransaction> CLSWebClient::prepare(const std::shared_ptr<CLSWebRequest>& request) {
    // A request that already has a URL keeps it; otherwise its path is resolved against the base
    // URL.
    if (!request->URL()) request->setURL(url_.resolve(request->path()));
    // Defaults are merged when the request starts, so a default added later does not reach
    // requests that are already prepared.
    request->addHeaders(defaultHeaders_);
    auto transaction = CLSWebClientTransaction::transactionWithRequest(request);
    // The running set holds the client's owning reference to the transaction until its completion
    // is done.
    running_.insert(transaction);
    return transaction;
}

void CLSWebClient::startRequest(std::shared_ptr<CLSWebRequest> request, Completion completion) {
    auto self = shared_from_this();
    queue_->async([self, request = std::move(request), completion = std::move(completion)] {
        auto transaction = self->prepare(request);
        // The handler captures self and the transaction, so the client and the transaction stay
        // alive until the completion has run, even if the caller lets go of both.
        transaction->startWithCompletionHandler([self, transaction, completion](std::shared_ptr<CLSWebResponse> response) {
            platform::DispatchQueue::global().async([self, transaction, completion, response] {
                if (completion) completion(response);
                // The erase goes back through the client's queue because running_ changes only
                // there. It comes after the completion returns, so runningTransactionCount still
                // counts an exchange while its completion is running.
                self->queue_->async([self, transaction] { self->running_.erase(transaction); });
            });
        });
    });
}

void CLSWebClient::syncStartRequest(std::shared_ptr<CLSWebRequest> request, Completion completion) {
    // The send and the completion both happen inside this one sync block, so the client's queue is
    // held for the whole exchange; header changes and other requests wait behind it.
    queue_->sync([&] {
        auto transaction = prepare(request);
        transaction->syncStartWithCompletionHandler([&](std::shared_ptr<CLSWebResponse> response) {
            if (completion) completion(response);
        });
        // When the synchronous start returns, the handler has already run on each path (begin's
        // failure and a refused server end in complete too), so the transaction can go.
        running_.erase(transaction);
    });
}

CLSWebClient::Completion CLSWebClient::expecting(std::uint64_t expectedStatus, Completion completion) {
    return [expectedStatus, completion = std::move(completion)](std::shared_ptr<CLSWebResponse> response) {
        // With no completion there is no one to report to, so the status is not checked.
        if (!completion) return;
        // A transport error is kept as it is. Only an exchange without an error but with another
        // status gets the new error: expecting 200 and getting 404 gives "Expected status 200, got
        // 404".
        if (!response->error() && response->statusCode() != expectedStatus) {
            response->setError(platform::Error::withDescription(
                std::string(kErrorDomain), kUnexpectedStatusError,
                "Expected status " + std::to_string(expectedStatus) + ", got " +
                    std::to_string(response->statusCode())));
        }
        completion(response);
    };
}

void CLSWebClient::startRequest(std::shared_ptr<CLSWebRequest> request, std::uint64_t expectedStatus,
                                Completion completion) {
    startRequest(std::move(request), expecting(expectedStatus, std::move(completion)));
}

void CLSWebClient::syncStartRequest(std::shared_ptr<CLSWebRequest> request, std::uint64_t expectedStatus,
                                    Completion completion) {
    syncStartRequest(std::move(request), expecting(expectedStatus, std::move(completion)));
}

void CLSWebClient::getPath(std::string_view path, Completion completion) {
    auto url = url_.resolve(path);
    // A path that cannot be resolved starts no request. The completion gets the same -1000 "bad
    // URL" error as a transaction would, at once and on the caller's thread.
    if (!url) {
        auto response = std::make_shared<CLSWebResponse>();
        response->setError(platform::Error::withDescription(std::string(platform::kURLErrorDomain), -1000, "bad URL"));
        if (completion) completion(response);
        return;
    }
    getURL(*url, std::move(completion));
}

void CLSWebClient::getURL(const platform::URL& url, Completion completion) {
    // Because setURL is called, prepare does not resolve the path again against the base URL.
    auto request = CLSWebRequest::requestWithMethod("GET", url.path());
    request->setURL(url);
    startRequest(std::move(request), std::move(completion));
}

void CLSWebClient::postFormData(const platform::Value& dictionary, std::string_view path, Completion completion) {
    auto request = CLSWebRequest::requestWithMethod("POST", std::string(path));
    // Each dictionary entry becomes a text/plain part. A value that is not a dictionary adds
    // nothing, and the request is then sent without a body.
    request->setFormData(dictionary);
    startRequest(std::move(request), std::move(completion));
}
