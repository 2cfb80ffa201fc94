#pragma once

// GTMHTTPFetcher runs one HTTP request on the run loop of the thread that
// starts it and reports the result once: to a delegate's finished selector
// and/or a completion block (the selector first), on that thread.
//
// Around the bare connection it adds the choice of method and body, an
// authorizer that signs the request (possibly after refreshing a token), one
// of four cookie policies, conditional GETs through a fetch history, download
// into a file, retries with randomised exponential back-off, a fetcher
// service that queues fetches per host, a background task while the
// application is suspended, notifications and an opt-in log
// (GTMHTTPFetcherLogging.h).
//
//     auto fetcher = GTMHTTPFetcher::fetcherWithURLString("https://.../file");
//     fetcher->setDownloadPath(documents / "file.pdf");
//     fetcher->beginFetchWithCompletionHandler([](const auto& data, const auto& error) { ... });
//
// Delegates and selectors: the delegate is any retained object
// (std::shared_ptr<void>) kept from the start until the final callback or a
// stop; a selector is a function called with the fetcher (and only when
// both delegate and selector are set). Blocks are plain functions. After
// the final callback (or a stop) all of them are released, which breaks
// cycles through them. A stopped fetch reports nothing.
//
// Safety rules it keeps:
// - A download goes to a temporary file made exclusively (mode 0600) in
//   the application's private tmp/ folder and is renamed over the target
//   only when the whole body arrived; a folder at the target fails the
//   fetch instead of being deleted, and a failed move keeps the old file.
// - A body collected in memory (no download path or file handle) is
//   bounded by ServiceSettings::maximumReplyLength(): a longer one fails
//   the fetch with NSURLErrorDomain -1103 as soon as it is announced or
//   grows past the bound. A body that goes to a file has no bound.
// - A redirect to another host or port loses "Authorization" and "Cookie";
//   a redirect never turns https into http.
// - Stopping withdraws only this fetch from the authorizer
//   (stopAuthorizationForRequest): fetches waiting for the same token
//   refresh go on.
// - Cookies kept by the fetcher follow the RFC 6265 rules of
//   platform::HTTPCookie when they are taken from responses.
// The process-wide pieces (the static cookie store, the connection factory,
// the temporary-file counter, the User-Agent texts) are made once or locked:
// fetchers run on the run loops of several threads. One fetcher is used from
// one thread.

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "GTMCookieStorageProtocol.h"
#include "GTMFetcherAuthorizationProtocol.h"
#include "GTMHTTPFetchHistoryProtocol.h"
#include "GTMHTTPFetcherServiceProtocol.h"
#include "platform/BodyStream.h"
#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/FileHandle.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/Value.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLCredential.h"

class GTMCookieStorage;

// Error domains and codes.
inline constexpr std::string_view kGTMHTTPFetcherErrorDomain = "com.google.GTMHTTPFetcher";
inline constexpr std::string_view kGTMHTTPFetcherStatusDomain = "com.google.HTTPStatus";
inline constexpr std::string_view kGTMHTTPFetcherErrorChallengeKey = "challenge";
inline constexpr std::string_view kGTMHTTPFetcherStatusDataKey = "data";
enum : std::int64_t {
    kGTMHTTPFetcherErrorDownloadFailed = -1,
    kGTMHTTPFetcherErrorAuthenticationChallengeFailed = -2,
    kGTMHTTPFetcherErrorChunkUploadFailed = -3,
    kGTMHTTPFetcherErrorFileHandleException = -4,
    kGTMHTTPFetcherErrorBackgroundExpiration = -6,
};

// Notifications (object: the fetcher).
inline constexpr const char* kGTMHTTPFetcherStartedNotification = "kGTMHTTPFetcherStartedNotification";
inline constexpr const char* kGTMHTTPFetcherStoppedNotification = "kGTMHTTPFetcherStoppedNotification";
inline constexpr const char* kGTMHTTPFetcherRetryDelayStartedNotification = "kGTMHTTPFetcherRetryDelayStartedNotification";
inline constexpr const char* kGTMHTTPFetcherRetryDelayStoppedNotification = "kGTMHTTPFetcherRetryDelayStoppedNotification";

// Cookie policies.
enum : std::int64_t {
    kGTMHTTPFetcherCookieStorageMethodStatic = 0,
    kGTMHTTPFetcherCookieStorageMethodFetchHistory = 1,
    kGTMHTTPFetcherCookieStorageMethodSystemDefault = 2,
    kGTMHTTPFetcherCookieStorageMethodNone = 3,
};

class GTMHTTPFetcher : public platform::URLConnectionDelegate, public std::enable_shared_from_this<GTMHTTPFetcher> {
public:
    using Data = platform::Data;
    using Error = platform::Error;
    using URLRequest = platform::URLRequest;
    using MaybeData = std::optional<Data>;
    using MaybeError = std::optional<Error>;

    using Delegate = std::shared_ptr<void>;
    using FinishedSelector = std::function<void(GTMHTTPFetcher& fetcher, const MaybeData& data, const MaybeError& error)>;
    using SentDataSelector = std::function<void(GTMHTTPFetcher& fetcher, std::int64_t bytesWritten,
                                                std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite)>;
    using ReceivedDataSelector = std::function<void(GTMHTTPFetcher& fetcher, const MaybeData& dataReceivedSoFar)>;
    using RetrySelector = std::function<bool(GTMHTTPFetcher& fetcher, bool suggestedWillRetry, const Error& error)>;
    using CompletionBlock = std::function<void(const MaybeData& data, const MaybeError& error)>;
    using ReceivedDataBlock = std::function<void(const MaybeData& dataReceivedSoFar)>;
    using SentDataBlock = std::function<void(std::int64_t bytesSent, std::int64_t totalBytesSent,
                                             std::int64_t totalBytesExpectedToSend)>;
    using RetryBlock = std::function<bool(bool suggestedWillRetry, const Error& error)>;
    // The connection class: makes the connection of a fetch (the request,
    // the fetcher as delegate, whether to start at once). Tests replace it.
    using ConnectionFactory = std::function<std::shared_ptr<platform::URLConnection>(
        const URLRequest& request, std::shared_ptr<platform::URLConnectionDelegate> delegate, bool startImmediately)>;
    // Named values of the caller (objects of any type).
    using Properties = std::map<std::string, std::any, std::less<>>;

    // ---- creation
    static std::shared_ptr<GTMHTTPFetcher> fetcherWithRequest(const std::optional<URLRequest>& request);
    static std::shared_ptr<GTMHTTPFetcher> fetcherWithURL(const platform::URL& url);
    static std::shared_ptr<GTMHTTPFetcher> fetcherWithURLString(std::string_view url);
    ~GTMHTTPFetcher() override;
    GTMHTTPFetcher(const GTMHTTPFetcher&) = delete;
    GTMHTTPFetcher& operator=(const GTMHTTPFetcher&) = delete;
    // "<class> <address> (<URL>)".
    virtual std::string description() const;

    // ---- starting
    // Keeps the delegate and selector, then begins (may be delayed by the
    // service, may be authorized first). False when it failed to begin (the
    // callbacks have then been called already).
    virtual bool beginFetchWithDelegate(Delegate delegate, FinishedSelector finishedSelector);
    // Keeps the block and begins with the current delegate and no selector.
    virtual bool beginFetchWithCompletionHandler(CompletionBlock handler);
    // The one start path.
    virtual bool beginFetchMayDelay(bool mayDelay, bool mayAuthorize);

    // ---- stopping and state
    virtual void stopFetching();
    bool isFetching();
    virtual int statusCode() const;
    virtual std::optional<platform::HTTPHeaderFields> responseHeaders() const;
    // Runs the calling thread's run loop until the fetch ended and its
    // callbacks were released, or `seconds` passed (on the clock seam).
    void waitForCompletionWithTimeout(double seconds);

    // ---- properties
    // The running connection (none before the start and after the stop).
    const std::shared_ptr<platform::URLConnection>& connection() const { return connection_; }
    const std::shared_ptr<URLRequest>& mutableRequest() const { return request_; }
    void setMutableRequest(std::shared_ptr<URLRequest> request) { request_ = std::move(request); }
    const std::optional<platform::URLCredential>& credential() const { return credential_; }
    void setCredential(std::optional<platform::URLCredential> c) { credential_ = std::move(c); }
    const std::optional<platform::URLCredential>& proxyCredential() const { return proxyCredential_; }
    void setProxyCredential(std::optional<platform::URLCredential> c) { proxyCredential_ = std::move(c); }
    // The body to send (none: nullptr); kept shared with the requests made from it, so that a
    // large body is not copied into every attempt.
    const Data* postData() const { return postData_.get(); }
    void setPostData(MaybeData data) {
        postData_ = data ? std::make_shared<const Data>(std::move(*data)) : nullptr;
    }
    const std::shared_ptr<platform::BodyStream>& postStream() const { return postStream_; }
    void setPostStream(std::shared_ptr<platform::BodyStream> stream) { postStream_ = std::move(stream); }
    const Delegate& delegate() const { return delegate_; }
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<GTMFetcherAuthorizationProtocol>& authorizer() const { return authorizer_; }
    void setAuthorizer(std::shared_ptr<GTMFetcherAuthorizationProtocol> a) { authorizer_ = std::move(a); }
    const std::shared_ptr<GTMHTTPFetcherServiceProtocol>& service() const { return service_; }
    void setService(std::shared_ptr<GTMHTTPFetcherServiceProtocol> s) { service_ = std::move(s); }
    // The service's bookkeeping (set and read under the service's lock).
    const std::optional<std::string>& serviceHost() const { return serviceHost_; }
    void setServiceHost(std::optional<std::string> host) { serviceHost_ = std::move(host); }
    std::int64_t servicePriority() const { return servicePriority_.load(); }
    void setServicePriority(std::int64_t p) { servicePriority_.store(p); }
    const std::shared_ptr<platform::RunLoop>& thread() const { return thread_; }
    void setThread(std::shared_ptr<platform::RunLoop> loop) { thread_ = std::move(loop); }

    const FinishedSelector& finishedSelector() const { return finishedSel_; }
    virtual SentDataSelector sentDataSelector() const { return sentDataSel_; }
    virtual void setSentDataSelector(SentDataSelector s) { sentDataSel_ = std::move(s); }
    const ReceivedDataSelector& receivedDataSelector() const { return receivedDataSel_; }
    void setReceivedDataSelector(ReceivedDataSelector s) { receivedDataSel_ = std::move(s); }
    const RetrySelector& retrySelector() const { return retrySel_; }
    void setRetrySelector(RetrySelector s) { retrySel_ = std::move(s); }
    const CompletionBlock& completionBlock() const { return completionBlock_; }
    void setCompletionBlock(CompletionBlock b) { completionBlock_ = std::move(b); }
    const SentDataBlock& sentDataBlock() const { return sentDataBlock_; }
    void setSentDataBlock(SentDataBlock b) { sentDataBlock_ = std::move(b); }
    const ReceivedDataBlock& receivedDataBlock() const { return receivedDataBlock_; }
    void setReceivedDataBlock(ReceivedDataBlock b) { receivedDataBlock_ = std::move(b); }
    const RetryBlock& retryBlock() const { return retryBlock_; }
    void setRetryBlock(RetryBlock b) { retryBlock_ = std::move(b); }

    const std::optional<platform::HTTPURLResponse>& response() const { return response_; }
    void setResponse(std::optional<platform::HTTPURLResponse> r) { response_ = std::move(r); }
    std::uint64_t downloadedLength() const { return downloadedLength_; }
    const MaybeData& downloadedData() const { return downloadedData_; }
    void setDownloadedData(MaybeData data) { downloadedData_ = std::move(data); }
    const std::optional<std::filesystem::path>& downloadPath() const { return downloadPath_; }
    void setDownloadPath(std::optional<std::filesystem::path> path) { downloadPath_ = std::move(path); }
    const std::optional<std::filesystem::path>& temporaryDownloadPath() const { return temporaryDownloadPath_; }
    void setTemporaryDownloadPath(std::optional<std::filesystem::path> path) { temporaryDownloadPath_ = std::move(path); }
    const std::shared_ptr<platform::FileHandle>& downloadFileHandle() const { return downloadFileHandle_; }
    void setDownloadFileHandle(std::shared_ptr<platform::FileHandle> h) { downloadFileHandle_ = std::move(h); }
    // Kept for callers that read them back; the platform's run loops have
    // no modes, so any non-empty list means "schedule on the current loop".
    const std::vector<std::string>& runLoopModes() const { return runLoopModes_; }
    void setRunLoopModes(std::vector<std::string> modes) { runLoopModes_ = std::move(modes); }
    const std::optional<std::string>& comment() const { return comment_; }
    void setComment(std::optional<std::string> c) { comment_ = std::move(c); }
    // Sets the comment from a format and its arguments.
    template <typename... Args>
    void setCommentWithFormat(fmt::format_string<Args...> format, Args&&... args) {
        comment_ = fmt::format(format, std::forward<Args>(args)...);
    }
    const std::optional<std::string>& log() const { return log_; }
    void setLog(std::optional<std::string> text) { log_ = std::move(text); }
    const std::shared_ptr<GTMCookieStorageProtocol>& cookieStorage() const { return cookieStorage_; }
    void setCookieStorage(std::shared_ptr<GTMCookieStorageProtocol> s) { cookieStorage_ = std::move(s); }
    bool shouldFetchInBackground() const { return shouldFetchInBackground_; }
    void setShouldFetchInBackground(bool on) { shouldFetchInBackground_ = on; }
    const std::any& userData() const { return userData_; }
    void setUserData(std::any value) { userData_ = std::move(value); }
    std::uint64_t retryCount() const { return retryCount_; }

    // Properties: named values of the caller.
    const Properties& properties() const { return properties_; }
    void setProperties(Properties p) { properties_ = std::move(p); }
    // An empty value removes the key.
    void setProperty(std::string_view key, std::any value);
    // The value, or an empty one.
    std::any propertyForKey(std::string_view key) const;
    void addPropertiesFromDictionary(const Properties& dictionary);

    // Retry.
    bool isRetryEnabled() const { return isRetryEnabled_; }
    void setRetryEnabled(bool on);
    double minRetryInterval() const { return minRetryInterval_; }
    // A value above 0 as given; anything else draws the default, a random
    // 1 to 2 seconds.
    void setMinRetryInterval(double seconds);
    double maxRetryInterval() const { return maxRetryInterval_; }
    // A value above 0 as given; anything else is "unset" (-1): a GET or
    // HEAD then waits at most 60 s, other methods 600 s.
    void setMaxRetryInterval(double seconds);
    double retryFactor() const { return retryFactor_; }
    void setRetryFactor(double factor) { retryFactor_ = factor; }
    double lastRetryInterval() const { return lastRetryInterval_; }
    // The last interval times the factor, capped by the maximum, at least
    // the minimum.
    double nextRetryInterval() const;

    // Cookies and history.
    std::int64_t cookieStorageMethod() const { return cookieStorageMethod_; }
    void setCookieStorageMethod(std::int64_t method);
    const std::shared_ptr<GTMHTTPFetchHistoryProtocol>& fetchHistory() const { return fetchHistory_; }
    void setFetchHistory(std::shared_ptr<GTMHTTPFetchHistoryProtocol> history);

    // ---- process-wide
    static std::shared_ptr<GTMCookieStorage> staticCookieStorage();
    static bool doesSupportSentDataCallback() { return true; }
    static ConnectionFactory connectionClass();
    // An empty factory restores the default (platform::URLConnection).
    static void setConnectionClass(ConnectionFactory factory);

    // ---- logging (GTMHTTPFetcherLogging.cpp)
    // Off unless the application turns it on. When on, each finished,
    // failed or redirected fetch leaves a text record in log(); with files
    // on (the default) the record, an HTML page of the run and interesting
    // response bodies are written under the logging directory, which is
    // the application's Library/Caches/GTMHTTPDebugLogs (mode 0700), never
    // a folder that is served or synced. Secrets (Authorization, cookies,
    // tokens, codes, passwords, client-login keys) are written as "_snip_";
    // everything on the page is HTML-escaped. The settings and counters are
    // shared by fetchers of every thread and guarded.
    static void setLoggingEnabled(bool on);
    static bool isLoggingEnabled();
    static void setLoggingToFileEnabled(bool on);
    static bool isLoggingToFileEnabled();
    static void setLoggingDirectory(std::optional<std::filesystem::path> folder);
    static std::filesystem::path loggingDirectory();
    static void setLoggingProcessName(std::optional<std::string> name);
    static std::string loggingProcessName();
    static void setLoggingDateStamp(std::optional<std::string> stamp);
    static std::string loggingDateStamp();
    // The run's folder, once the first record chose it (tests).
    static std::optional<std::filesystem::path> loggingRunDirectory();
    // Forgets the run's folder, serial number and messages (tests).
    static void resetLoggingRun();

    // Utilities of the log.
    // The text between `start` and the next `end` (or the end) is replaced
    // by "_snip_"; without `start` the text is unchanged.
    static std::optional<std::string> snipSubstringOfString(const std::optional<std::string>& text,
                                                            std::string_view start, std::string_view end);
    // "  Name: value\n" lines sorted by name, secrets snipped.
    static std::string headersStringForDictionary(const platform::HTTPHeaderFields& headers);
    // JSON bodies pretty-printed with their tokens snipped (the parsed value
    // goes to *json), other bodies as UTF-8 text; none for other bytes.
    static std::optional<std::string> formattedStringFromData(const MaybeData& data, std::string_view contentType,
                                                              platform::Value* json = nullptr);
    // A request body as text: formatted, or a multipart body whose binary
    // parts show as their headers and byte count, or "<<n bytes>>".
    static std::optional<std::string> stringFromStreamData(const MaybeData& data, std::string_view contentType);
    // Creates every missing level with mode 0700; true when it is a folder.
    static bool makeDirectoryUpToPath(const std::filesystem::path& path);

    // Writes a record of the fetch when logging is on; nothing otherwise.
    void logFetchWithError(const MaybeError& error);
    // Captures a streamed body for the log when logging is on.
    void setupStreamLogging();
    // Wraps postStream in a read monitor that copies what is read into
    // loggedStreamData.
    bool logCapturePostStream();
    const MaybeData& loggedStreamData() const { return loggedStreamData_; }
    void setLoggedStreamData(MaybeData data) { loggedStreamData_ = std::move(data); }

    // ---- connection callbacks
    std::optional<URLRequest> willSendRequest(platform::URLConnection& connection, URLRequest proposal,
                                              const platform::HTTPURLResponse& redirectResponse) override;
    bool didReceiveAuthenticationChallenge(platform::URLConnection& connection,
                                           const platform::URLAuthenticationChallenge& challenge) override;
    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const Data& data) override;
    void didSendBodyData(platform::URLConnection& connection, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                         std::int64_t totalBytesExpectedToWrite) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const Error& error) override;

protected:
    explicit GTMHTTPFetcher(const std::optional<URLRequest>& request);
    // Makes a fetcher of the subclass T (for the subclasses' creators).
    template <class T>
    static std::shared_ptr<T> make(const std::optional<URLRequest>& request) {
        return std::shared_ptr<T>(new T(request));
    }

    // The pieces of the algorithms that the upload fetcher builds on.
    bool failToBeginFetchWithError(const MaybeError& error);
    void stopFetchReleasingCallbacks(bool shouldReleaseCallbacks);
    virtual bool shouldReleaseCallbacksUponCompletion() const { return true; }
    virtual void invokeFetchCallbacksWithData(const MaybeData& data, const MaybeError& error);
    // The same with another selector in place of the finished one.
    void invokeFetchCallbacks(const FinishedSelector& selector, const MaybeData& data, const MaybeError& error);
    void releaseCallbacks();
    bool shouldRetryNowForStatus(std::int64_t status, const MaybeError& error);
    void beginRetryTimer();
    void primeRetryTimerWithNewTimeInterval(double seconds);
    void destroyRetryTimer();
    virtual void retryFetch();
    void sendStopNotificationIfNeeded();
    int statusAfterHandlingNotModifiedError();
    void addCookiesToRequest(URLRequest& request);
    void handleCookiesForResponse(const platform::HTTPURLResponse& response);
    // The error of an HTTP status, with the body under "data" when there is one.
    Error statusError(std::int64_t status) const;
    bool hasConnectionEnded() const { return hasConnectionEnded_; }

    std::shared_ptr<URLRequest> request_;
    Delegate delegate_;
    FinishedSelector finishedSel_;
    SentDataSelector sentDataSel_;
    ReceivedDataSelector receivedDataSel_;
    RetrySelector retrySel_;
    CompletionBlock completionBlock_;
    ReceivedDataBlock receivedDataBlock_;
    SentDataBlock sentDataBlock_;
    RetryBlock retryBlock_;
    std::shared_ptr<const Data> postData_;
    std::shared_ptr<platform::BodyStream> postStream_;
    MaybeData downloadedData_;
    std::optional<platform::HTTPURLResponse> response_;
    Properties properties_;

private:
    bool authorizeRequest();
    void authorizer(GTMFetcherAuthorizationProtocol& authorizer, const std::shared_ptr<URLRequest>& request,
                    const MaybeError& error);
    bool makeTemporaryDownloadFile();
    void removeTemporaryDownloadFile();
    platform::Expected<void> moveDownloadIntoPlace();
    void beginBackgroundTask();
    void endBackgroundTask();
    void backgroundFetchExpired();
    void retryTimerFired();

    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<std::filesystem::path> downloadPath_;
    std::optional<std::filesystem::path> temporaryDownloadPath_;
    std::shared_ptr<platform::FileHandle> downloadFileHandle_;
    std::uint64_t downloadedLength_ = 0;
    std::optional<platform::URLCredential> credential_;
    std::optional<platform::URLCredential> proxyCredential_;
    MaybeData loggedStreamData_;
    bool hasConnectionEnded_ = false;
    bool isCancellingChallenge_ = false;
    bool isStopNotificationNeeded_ = false;
    bool shouldFetchInBackground_ = false;
    std::uint64_t backgroundTaskIdentifier_ = 0;
    std::any userData_;
    std::vector<std::string> runLoopModes_;
    std::shared_ptr<GTMHTTPFetchHistoryProtocol> fetchHistory_;
    std::int64_t cookieStorageMethod_ = kGTMHTTPFetcherCookieStorageMethodStatic;
    std::shared_ptr<GTMCookieStorageProtocol> cookieStorage_;
    std::shared_ptr<GTMFetcherAuthorizationProtocol> authorizer_;
    std::shared_ptr<GTMHTTPFetcherServiceProtocol> service_;
    std::optional<std::string> serviceHost_;
    std::atomic<std::int64_t> servicePriority_{0};
    std::shared_ptr<platform::RunLoop> thread_;
    bool isRetryEnabled_ = false;
    std::shared_ptr<platform::Timer> retryTimer_;
    std::uint64_t retryCount_ = 0;
    double maxRetryInterval_ = 0;
    double minRetryInterval_ = 0;
    double retryFactor_ = 0;
    double lastRetryInterval_ = 0;
    bool hasAttemptedAuthRefresh_ = false;
    std::optional<std::string> comment_;
    std::optional<std::string> log_;
};

// User-Agent pieces. A safe string keeps only what a User-Agent product
// token may hold: " " becomes "_", and white space, line breaks and the
// HTTP separators ( ) < > @ , ; : \ " / [ ] ? = { } are removed.
std::optional<std::string> GTMUserAgentSafeString(const std::optional<std::string>& text);
// "<model>/<system version>" (e.g. "iPhone/6.1"), made once.
std::string GTMDeviceSystemString();
// The bundle identifier (or "proc_" and the process name) and, when known,
// "/" and the short version (or the build version); made once from the
// first bundle asked about (nullptr: the main bundle).
std::string GTMAppIdentifierString(const platform::Bundle* bundle = nullptr);
