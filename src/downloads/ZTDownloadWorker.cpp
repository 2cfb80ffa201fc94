/*
 * Runs one HTTP load for the download queue. start() builds the request with makeRequest(), opens
 * a URL connection with the worker as its delegate and arms a TransferRateWatch. The connection
 * callbacks collect the body and the byte counts until didFinishLoading or didFailWithError leads
 * to succeeded() or failed(). Both end steps set ended_, drop the rate watch, take the worker out
 * of the queue's live set through leaveQueue() and only then call the completion. Every callback
 * checks ended_ first, so nothing runs after stop() or after either end step.
 */
#include "ZTDownloadWorker.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "TransferRateWatch.h"
#include "platform/Clock.h"
#include "ZTDownloadManager.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

using platform::Error;
using platform::Value;

namespace {

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A field is sent only when its name is a non-empty token and its value holds no CR, LF or NUL.
// The three-byte string_view puts the NUL into the searched set, which a plain C string literal
// would end at.
bool isSendableField(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Compared without regard to ASCII case, so "HTTPS" passes too.
bool isWebScheme(const std::string& scheme) {
    return platform::equalsIgnoringASCIICase(scheme, "http") || platform::equalsIgnoringASCIICase(scheme, "https");
}

// Each dictionary entry becomes one item with its value turned to text; anything that is not a
// dictionary, null included, gives no items and so no query.
std::vector<platform::QueryItem> queryItems(const Value& parameters) {
    std::vector<platform::QueryItem> items;
    if (parameters.isDictionary())
        for (const auto& [key, value] : parameters.asDictionary()) items.push_back({key, value.toString()});
    return items;
}

}  // namespace

std::string ZTDownloadWorker::queryString(const Value& parameters) {
    return platform::buildQuery(queryItems(parameters), platform::QueryEncoding::Form);
}

// Example: a 404 answer gives a kHTTPStatus error whose description starts "The server answered
// 404", with "status" 404 and the response URL in the user info; 200 through 299 give nothing.
std::optional<Error> ZTDownloadWorker::statusError(const platform::HTTPURLResponse& response) {
    int status = response.statusCode();
    if (status >= 200 && status <= 299) return std::nullopt;
    Value info = Value::dictionary();
    info.set(platform::kLocalizedDescriptionKey,
             Value(fmt::format("The server answered {} ({})", status,
                               platform::HTTPURLResponse::localizedStringForStatusCode(status))));
    info.set("status", Value(status));
    info.set(platform::kURLErrorKey, Value(response.url().absoluteString()));
    return Error(std::string(kErrorDomain), kHTTPStatus, info);
}

namespace {

// A setting of the user defaults, or the given default when it is not set.
double setting(std::string_view key, double fallback) {
    // Only a key that is not set at all falls back to the default; a set value, 0 included, is
    // used as it stands, which is how 0 turns the rate check off.
    const Value value = platform::UserDefaults::standardUserDefaults().objectForKey(key);
    return value.isNull() ? fallback : platform::UserDefaults::standardUserDefaults().doubleForKey(key);
}

}  // namespace

// The rate settings are read once, when the worker is made, so a later change to the user defaults
// reaches only workers made afterwards; setMinimumRate can still override them before start().
ZTDownloadWorker::ZTDownloadWorker()
    : minimumBytesPerSecond_(setting(kMinimumBytesPerSecondKey, kDefaultMinimumBytesPerSecond)),
      minimumRateInterval_(setting(kMinimumRateIntervalKey, kDefaultMinimumRateInterval)) {}

ZTDownloadWorker::~ZTDownloadWorker() = default;

Error ZTDownloadWorker::tooSlowError() const {
    // A timed-out URL error, so callers see a too-slow body like a network timeout; the
    // description names the rate in force, for example 1024 bytes a second for 60 seconds.
    Error error = platform::makeURLError(platform::kURLErrorTimedOut, url_ ? url_->absoluteString() : "");
    error.userInfo.set(platform::kLocalizedDescriptionKey,
                       Value(fmt::format("The download came slower than {} bytes a second for {} seconds",
                                         minimumBytesPerSecond_, minimumRateInterval_)));
    return error;
}

platform::Expected<platform::URLRequest> ZTDownloadWorker::makeRequest() const {
    if (!url_ || !isWebScheme(url_->scheme()) || url_->host().empty())
        return platform::Unexpected(Error::withDescription(
            std::string(kErrorDomain), kUnsupportedURL,
            fmt::format("Only http and https URLs are downloaded: {}", url_ ? url_->absoluteString() : "(none)")));
    bool hasQuery = queryParameters_.isDictionary() && !queryParameters_.asDictionary().empty();
    // Only GET and HEAD put the fields into the URL; any other method, POST for example, sends
    // them as the body further down.
    bool queryInURL = method_ == "GET" || method_ == "HEAD";
    platform::URL target = *url_;
    if (hasQuery && queryInURL) target = url_->appendingQueryItems(queryItems(queryParameters_), platform::QueryEncoding::Form);
    platform::URLRequest request(target);
    request.setHTTPMethod(method_);
    if (HTTPParameters_.isDictionary())
        for (const auto& [name, value] : HTTPParameters_.asDictionary()) {
            std::string text = value.toString();
            // The first field that cannot be sent fails the whole request, so no request goes out
            // with part of its header fields.
            if (!isSendableField(name, text))
                return platform::Unexpected(Error::withDescription(
                    std::string(kErrorDomain), kRefusedHeaderField,
                    fmt::format("The header field \"{}\" cannot be sent (a name that is no token, or a line break "
                                "in its value)",
                                name)));
            request.setValue(text, name);
        }
    if (hasQuery && !queryInURL) {
        std::string body = queryString(queryParameters_);
        request.setHTTPBody(platform::toData(body));
        // The header fields were set above, so a Content-Type given among them is kept and the
        // form type is added only when none was given.
        if (!request.valueForHTTPHeaderField("Content-Type"))
            request.setValue("application/x-www-form-urlencoded", "Content-Type");
    }
    return request;
}

void ZTDownloadWorker::start() {
    // A worker that is running or has ended ignores start().
    if (running_ || ended_) return;
    content_.clear();
    auto request = makeRequest();
    if (!request) {
        // A request that cannot be built fails on a later run loop pass, so start() returns before
        // the completion runs and before the queue's live set changes.
        failLater(request.error());
        return;
    }
    urlConnection_ = platform::URLConnection::create(*request, shared_from_this());
    setRunning();
    // The timeout callback holds only a weak pointer, so the watch does not keep the worker alive;
    // the watch itself is owned by the worker and reset at every end.
    std::weak_ptr<ZTDownloadWorker> weak = shared_from_this();
    rateWatch_ = std::make_unique<TransferRateWatch>(
        minimumBytesPerSecond_, minimumRateInterval_, [this] { return bytesReceived_; },
        [weak] {
            if (auto self = weak.lock()) self->failNow(self->tooSlowError());
        });
}

void ZTDownloadWorker::setRunning() {
    running_ = true;
    startedAt_ = platform::Clock::monotonic();
}

bool ZTDownloadWorker::isStalled(double now) const {
    if (!running_ || ended_) return false;
    // With the rate check off (interval 0), the default 60 seconds is still the least run time
    // before a download can count as stalled.
    const double window = minimumRateInterval_ > 0 ? minimumRateInterval_ : kDefaultMinimumRateInterval;
    const double elapsed = now - startedAt_;
    if (elapsed < window) return false;
    // Both 0 and UINT64_MAX (a stated length of -1 turned unsigned) mean no length was announced.
    const bool announced = bytesExpected_ != 0 && bytesExpected_ != UINT64_MAX;
    if (!announced || bytesReceived_ == 0) return true;
    if (bytesReceived_ >= bytesExpected_) return false;
    const double rate = static_cast<double>(bytesReceived_) / elapsed;
    // Example: 10,000,000 bytes in 100 s is 100,000 bytes a second; with 1,000,000,000 announced,
    // the 990,000,000 left would take 9,900 s, more than 3,600, so the download is stalled.
    return static_cast<double>(bytesExpected_ - bytesReceived_) / rate > kStalledSeconds;
}

void ZTDownloadWorker::stop() {
    // ended_ is set first, so callbacks already on their way return at once and neither end step
    // runs; this stop() does not call leaveQueue() itself.
    ended_ = true;
    rateWatch_.reset();
    if (urlConnection_) urlConnection_->cancel();
    // Also drops a pending failLater() perform registered with this worker as its target.
    platform::RunLoop::current().cancelPerforms(this);
}

std::optional<platform::URLRequest> ZTDownloadWorker::willSendRequest(platform::URLConnection&,
                                                                      platform::URLRequest proposal,
                                                                      const platform::HTTPURLResponse& redirectResponse) {
    // A redirect's length is recorded too; the final response overwrites it in didReceiveResponse.
    bytesExpected_ = static_cast<std::uint64_t>(redirectResponse.expectedContentLength());
    return proposal;
}

void ZTDownloadWorker::didReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response) {
    if (ended_) return;
    bytesExpected_ = static_cast<std::uint64_t>(response.expectedContentLength());
    // A status outside 2xx ends the load here, before the body of the error page is collected.
    if (auto error = statusError(response)) failNow(*error);
}

void ZTDownloadWorker::didReceiveData(platform::URLConnection&, const platform::Data& data) {
    if (ended_) return;
    content_.insert(content_.end(), data.begin(), data.end());
    bytesReceived_ += data.size();
}

void ZTDownloadWorker::didFinishLoading(platform::URLConnection&) {
    if (ended_) return;
    // The local reference keeps the worker alive through succeeded(), as leaveQueue() takes it out
    // of the queue's live set.
    auto keep = shared_from_this();
    succeeded();
}

void ZTDownloadWorker::didFailWithError(platform::URLConnection&, const Error& error) {
    if (ended_) return;
    auto keep = shared_from_this();
    failed(error);
}

void ZTDownloadWorker::succeeded() {
    ended_ = true;
    rateWatch_.reset();
    // The worker leaves the live set before its completion runs, so a completion that queues more
    // work finds a place free.
    leaveQueue();
    if (completionTask_) completionTask_(content_);
}

void ZTDownloadWorker::failed(const Error& error) {
    ended_ = true;
    rateWatch_.reset();
    error_ = error;
    leaveQueue();
    if (completionTask_) completionTask_(std::nullopt);
}

void ZTDownloadWorker::failNow(const Error& error) {
    if (ended_) return;
    auto keep = shared_from_this();
    if (urlConnection_) urlConnection_->cancel();
    failed(error);
}

void ZTDownloadWorker::failLater(const Error& error) {
    // The closure holds a strong reference so the worker lives until the deferred failure; it
    // checks ended_ again because stop() or another end may have come first.
    auto self = shared_from_this();
    platform::RunLoop::current().performAfter(0, this, "fail", [self, error] {
        if (!self->ended_) self->failed(error);
    });
}

void ZTDownloadWorker::leaveQueue() {
    // The copy keeps the queue alive through workerIsDone, which clears this worker's
    // downloadManager_.
    if (auto manager = downloadManager_) manager->workerIsDone(*this);
}
