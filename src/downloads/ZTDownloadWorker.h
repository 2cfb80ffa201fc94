#pragma once

// One HTTP download run by the download queue (ZTDownloadManager): it builds
// the request from its method, URL, query and header fields, loads it over a
// URL connection whose callbacks arrive on the run loop of the thread that
// started it (the main thread), and collects the body in memory. When the
// load ends it leaves the queue's live set and calls its completion with
// the body, or with nothing when the load failed.
//
// What counts as a failure: a network error, a final answer whose status is
// not 2xx (an error page is not the resource), a URL that is not http or
// https, a header field whose name is no token or whose value holds a line
// break or NUL (no header injection), and a body that comes slower than the
// minimum rate (TransferRateWatch): fewer than minimumBytesPerSecond() x
// minimumRateInterval() bytes in any such interval fails the download as
// timed out (-1001), like one that stalled, so that a server trickling a
// byte a second cannot hold a place of the queue for ever. The rate comes
// from the user defaults "DownloadMinimumBytesPerSecond" (1024) and
// "DownloadMinimumRateInterval" (60 seconds); 0 turns the check off.
//
// Request building: with query fields, the query is made of the key and the
// value of each field, each percent-encoded as a form field (a blank is
// "+"; "&", "=", "+" and "#" inside a key or value are escaped), joined by
// "&" in the order of the dictionary's keys. GET and HEAD carry it in the
// URL, after an existing query with "&", else after "?"; other methods send
// it as their body, of type application/x-www-form-urlencoded unless the
// header fields name another "Content-Type".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/URLConnection.h"

class TransferRateWatch;
class ZTDownloadManager;

class ZTDownloadWorker : public platform::URLConnectionDelegate,
                         public std::enable_shared_from_this<ZTDownloadWorker> {
public:
    // The body on success, nothing on failure.
    using CompletionTask = std::function<void(const std::optional<platform::Data>&)>;
    // The error domain of failures found before any connection is made.
    static constexpr std::string_view kErrorDomain = "ZTDownloadWorkerErrorDomain";
    enum ErrorCode : std::int64_t {
        kUnsupportedURL = 1,     // no URL, or not http or https
        kRefusedHeaderField = 2, // a header name that is no token, a value with CR, LF or NUL
        kHTTPStatus = 3,         // a final status outside 2xx (the status is the user info "status")
        kNoTemporaryFile = 4,    // the temporary file could not be made or written
    };

    ZTDownloadWorker();
    ~ZTDownloadWorker() override;
    ZTDownloadWorker(const ZTDownloadWorker&) = delete;
    ZTDownloadWorker& operator=(const ZTDownloadWorker&) = delete;

    const std::string& method() const { return method_; }
    void setMethod(std::string method) { method_ = std::move(method); }
    const std::optional<platform::URL>& url() const { return url_; }
    void setUrl(std::optional<platform::URL> url) { url_ = std::move(url); }
    // Dictionaries of strings (null: none).
    const platform::Value& queryParameters() const { return queryParameters_; }
    void setQueryParameters(platform::Value parameters) { queryParameters_ = std::move(parameters); }
    const platform::Value& HTTPParameters() const { return HTTPParameters_; }
    void setHTTPParameters(platform::Value parameters) { HTTPParameters_ = std::move(parameters); }

    // The queue that runs the worker; cleared by the queue when the worker is done.
    const std::shared_ptr<ZTDownloadManager>& downloadManager() const { return downloadManager_; }
    void setDownloadManager(std::shared_ptr<ZTDownloadManager> manager) { downloadManager_ = std::move(manager); }
    void setCompletionTask(CompletionTask task) { completionTask_ = std::move(task); }

    // True from the moment start() made the connection; nothing sets it back.
    bool running() const { return running_; }
    const std::shared_ptr<platform::URLConnection>& urlConnection() const { return urlConnection_; }
    const platform::Data& content() const { return content_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    // The response's expected length; 18446744073709551615 when it stated none.
    std::uint64_t bytesExpected() const { return bytesExpected_; }
    // The error of a failed load (nothing while loading or after success).
    const std::optional<platform::Error>& error() const { return error_; }

    static constexpr std::string_view kMinimumBytesPerSecondKey = "DownloadMinimumBytesPerSecond";
    static constexpr std::string_view kMinimumRateIntervalKey = "DownloadMinimumRateInterval";
    static constexpr double kDefaultMinimumBytesPerSecond = 1024;
    static constexpr double kDefaultMinimumRateInterval = 60;
    double minimumBytesPerSecond() const { return minimumBytesPerSecond_; }
    double minimumRateInterval() const { return minimumRateInterval_; }
    // Before start(); 0 for either turns the check off.
    void setMinimumRate(double bytesPerSecond, double interval) {
        minimumBytesPerSecond_ = bytesPerSecond;
        minimumRateInterval_ = interval;
    }
    // The failure of a body that came too slowly.
    platform::Error tooSlowError() const;

    // Stalled: the download has run for at least one rate interval (the
    // default one when the rate check is off) and, at its average rate so
    // far, would not reach its announced length within kStalledSeconds; one
    // that announced no length never reaches an end, so it is stalled once
    // it has run that long. `now` is on Clock::monotonic().
    static constexpr double kStalledSeconds = 3600;
    bool isStalled(double now) const;
    // When start() opened the load (Clock::monotonic()); 0 before.
    double startedAt() const { return startedAt_; }

    // The request this worker sends (or why it sends none).
    platform::Expected<platform::URLRequest> makeRequest() const;
    // Builds the request and opens the connection. A request that cannot be
    // sent fails the worker, later on the run loop (never inside start()).
    virtual void start();
    // Cancels the connection: no callback and no completion follow.
    virtual void stop();

    // URL connection callbacks.
    std::optional<platform::URLRequest> willSendRequest(platform::URLConnection& connection,
                                                        platform::URLRequest proposal,
                                                        const platform::HTTPURLResponse& redirectResponse) override;
    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

    // The query text of a dictionary of fields (see above).
    static std::string queryString(const platform::Value& parameters);
    // The failure a final response means: none for a 2xx status.
    static std::optional<platform::Error> statusError(const platform::HTTPURLResponse& response);

protected:
    // The end of the load: the body arrived whole, or the load failed. Each
    // runs at most once per worker, and never after stop().
    virtual void succeeded();
    virtual void failed(const platform::Error& error);
    // Ends a load that cannot go on: cancels the connection and runs the
    // failure steps.
    void failNow(const platform::Error& error);
    // Runs the failure steps later on the run loop.
    void failLater(const platform::Error& error);
    // Leaves the queue's live set (workerIsDone).
    void leaveQueue();
    void setRunning();

    std::uint64_t bytesReceived_ = 0;
    std::uint64_t bytesExpected_ = 0;
    bool ended_ = false;
    std::optional<platform::Error> error_;
    double minimumBytesPerSecond_;
    double minimumRateInterval_;
    double startedAt_ = 0;

private:
    std::string method_ = "GET";
    std::optional<platform::URL> url_;
    platform::Value queryParameters_;
    platform::Value HTTPParameters_;
    std::shared_ptr<ZTDownloadManager> downloadManager_;
    CompletionTask completionTask_;
    bool running_ = false;
    std::shared_ptr<platform::URLConnection> urlConnection_;
    std::unique_ptr<TransferRateWatch> rateWatch_;
    platform::Data content_;
};
