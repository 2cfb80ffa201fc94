/*
 * Runs one HTTP request through a connection built by a replaceable factory, with the fetcher
 * itself as that connection's delegate. beginFetchMayDelay is the only start path: it may hand the
 * fetch to a service queue or an authorizer, which re-enter it later with those steps switched
 * off. The connection callbacks collect the body in memory or in a temporary file and apply the
 * cookie policy to each response and redirect. They end in didFinishLoading or didFailWithError,
 * which either arm a retry timer or report once to the finished selector and completion block and
 * then stop. Stopping releases the callbacks, tells the service and deletes the temporary file;
 * the static cookie store, the locked factory slot and the file counter are shared by every
 * fetcher in the process.
 */
#include "GTMHTTPFetcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>

#include "GTMCookieStorage.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/Random.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

using namespace platform;

namespace {

// The retry waits of the defaults: a GET or HEAD waits at most a minute,
// other methods ten.
constexpr double kUnsetMaxRetryInterval = -1.0;
constexpr double kDefaultMaxRetryIntervalForGet = 60.0;
constexpr double kDefaultMaxRetryIntervalForOthers = 600.0;
// A challenge that has already failed this many times is cancelled instead of answered: with 3, a
// challenge whose previousFailureCount is 3 fails the fetch.
constexpr int kMaxChallengeFailures = 3;

// Shared across threads; each temporary download takes the next number, so fetchers that start at
// the same time use different name prefixes.
std::atomic<std::uint32_t> gTemporaryFileCounter{0};

std::mutex gConnectionClassMutex;
// A function-local static, built on first use; connectionClass and setConnectionClass reach it
// only while holding gConnectionClassMutex.
GTMHTTPFetcher::ConnectionFactory& connectionFactorySlot() {
    static GTMHTTPFetcher::ConnectionFactory factory;
    return factory;
}

// The factory used while none is set: a platform connection that checks servers against the system
// root certificates.
std::shared_ptr<URLConnection> defaultConnection(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                 bool startImmediately) {
    return URLConnection::create(request, std::move(delegate), ServerTrust::systemRoots(), startImmediately);
}

void post(const char* name, const void* object) { NotificationCenter::defaultCenter().post(name, object); }

bool schemeIs(const URL& url, std::string_view scheme) { return equalsIgnoringASCIICase(url.scheme(), scheme); }

int effectivePort(const URL& url) {
    if (auto port = url.port()) return *port;
    return schemeIs(url, "https") ? 443 : 80;
}

}  // namespace

// ---- creation

GTMHTTPFetcher::GTMHTTPFetcher(const std::optional<URLRequest>& request) {
    // Without a request, request_ stays null and every start fails at once in beginFetchMayDelay
    // with kGTMHTTPFetcherErrorDownloadFailed.
    if (request) request_ = std::make_shared<URLRequest>(*request);
    // The static store always exists here, so policy 0 is the default.
    setCookieStorageMethod(kGTMHTTPFetcherCookieStorageMethodStatic);
}

// Cancels only a connection that has not ended and deletes any temporary download left over; no
// callback is invoked from here.
GTMHTTPFetcher::~GTMHTTPFetcher() {
    if (retryTimer_) retryTimer_->invalidate();
    if (connection_ && !hasConnectionEnded_) connection_->cancel();
    removeTemporaryDownloadFile();
}

// Fetchers come from these creators inside a shared_ptr, which the many shared_from_this calls
// below depend on.
std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcher::fetcherWithRequest(const std::optional<URLRequest>& request) {
    return make<GTMHTTPFetcher>(request);
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcher::fetcherWithURL(const URL& url) {
    return fetcherWithRequest(URLRequest(url));
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcher::fetcherWithURLString(std::string_view url) {
    auto parsed = URL::parse(url);
    // A string that does not parse still yields a fetcher, one without a request, so the failure
    // is reported through the callbacks at start.
    return fetcherWithRequest(parsed ? std::optional<URLRequest>(URLRequest(*parsed)) : std::nullopt);
}

std::string GTMHTTPFetcher::description() const {
    return fmt::format("GTMHTTPFetcher {} ({})", static_cast<const void*>(this),
                       request_ ? request_->url().absoluteString() : std::string("(null)"));
}

// ---- starting

bool GTMHTTPFetcher::beginFetchWithDelegate(Delegate delegate, FinishedSelector finishedSelector) {
    // Stored before the start so that a start delayed by the service or the authorizer still finds
    // them when beginFetchMayDelay runs again.
    delegate_ = std::move(delegate);
    finishedSel_ = std::move(finishedSelector);
    return beginFetchMayDelay(true, true);
}

bool GTMHTTPFetcher::beginFetchWithCompletionHandler(CompletionBlock handler) {
    completionBlock_ = std::move(handler);
    // The delegate stays; no finished selector.
    return beginFetchWithDelegate(delegate_, nullptr);
}

// A fresh start passes true for both flags; the authorizer path calls back with both false, so the
// request is neither queued again nor signed again.
bool GTMHTTPFetcher::beginFetchMayDelay(bool mayDelay, bool mayAuthorize) {
    // A second start while a connection exists, or a start with no request, still reports the
    // failure to the callbacks.
    if (connection_ || !request_) return failToBeginFetchWithError(std::nullopt);

    // Cleared before the service check, so a fetch that is queued or is being retried shows no
    // body from an earlier attempt.
    downloadedData_.reset();
    downloadedLength_ = 0;

    if (mayDelay && service_) {
        if (!service_->fetcherShouldBeginFetching(shared_from_this())) return true;  // the service starts it later
    }

    // The override header decides over the method: a POST overriding to GET counts as a GET, and
    // an empty method counts as GET.
    std::optional<std::string> override = request_->valueForHTTPHeaderField("X-HTTP-Method-Override");
    const std::string& method = request_->httpMethod();
    bool isGet = override ? *override == "GET" : (method == "GET" || method.empty());

    // Any body turns a GET into a POST while other methods such as PUT are kept; data wins over a
    // stream when both are set. isGet goes false, so the history and the retry cap treat the
    // request as a non-GET.
    if (postData_ || postStream_) {
        if (isGet) request_->setHTTPMethod("POST");
        if (postData_) {
            request_->setHTTPBody(HTTPBody::sharedBytes(postData_));
        } else {
            setupStreamLogging();
            request_->setHTTPBodyStream(postStream_);
        }
        isGet = false;
    }

    // An unsigned request goes to the authorizer and this pass returns without making a
    // connection.
    if (mayAuthorize && authorizer_ && !authorizer_->isAuthorizedRequest(*request_)) return authorizeRequest();

    if (fetchHistory_) fetchHistory_->updateRequest(*request_, isGet);

    // Only an unset maximum (-1) is replaced. setRetryEnabled(true) leaves -1, so a GET gets 60 s
    // here and a POST 600 s; a value set by the caller stays.
    if (isRetryEnabled_ && maxRetryInterval_ <= kUnsetMaxRetryInterval) {
        maxRetryInterval_ = (isGet || request_->httpMethod() == "HEAD") ? kDefaultMaxRetryIntervalForGet
                                                                       : kDefaultMaxRetryIntervalForOthers;
    }

    // Runs after authorization, on every start; under the system-default and none policies it adds
    // nothing.
    addCookiesToRequest(*request_);

    // On failure makeTemporaryDownloadFile has already reported the error through
    // failToBeginFetchWithError, before anything is sent.
    if (downloadPath_ && !makeTemporaryDownloadFile()) return false;
    // A body collected in memory is bounded; one that goes to a file is not.
    request_->setMaximumResponseLength(downloadFileHandle_ ? std::nullopt
                                                           : std::optional(ServiceSettings::maximumReplyLength()));

    auto self = shared_from_this();
    ConnectionFactory factory = connectionClass();
    // A non-empty mode list makes the connection unstarted and starts it here; otherwise the
    // factory starts it itself.
    if (!runLoopModes_.empty()) {
        connection_ = factory(*request_, self, false);
        if (connection_) connection_->start();
    } else {
        connection_ = factory(*request_, self, true);
    }
    // Cleared for this attempt; didFinishLoading and didFailWithError set it again, and stop and
    // the destructor cancel only while it is false.
    hasConnectionEnded_ = false;
    if (!connection_) return failToBeginFetchWithError(std::nullopt);

    // An in-memory fetch starts with an empty buffer, so a successful empty body is reported as
    // empty data rather than none; a file download leaves downloadedData_ unset.
    if (!downloadFileHandle_) downloadedData_ = Data();

    beginBackgroundTask();

    // Marks that a stopped notification is owed; sendStopNotificationIfNeeded posts it once,
    // whether the fetch ends or is stopped.
    isStopNotificationNeeded_ = true;
    post(kGTMHTTPFetcherStartedNotification, this);
    return true;
}

// The callback holds the fetcher strongly while the authorizer works. When the authorizer returns
// false, the request is started at once without a service delay or another authorization.
bool GTMHTTPFetcher::authorizeRequest() {
    auto self = shared_from_this();
    bool implemented = authorizer_->authorizeRequest(
        request_, [self](GTMFetcherAuthorizationProtocol& auth, const std::shared_ptr<URLRequest>& request,
                         const MaybeError& error) { self->authorizer(auth, request, error); });
    if (!implemented) return beginFetchMayDelay(false, false);
    return true;
}

// An authorization error fails the start and is reported; otherwise the signed request_ is
// started.
void GTMHTTPFetcher::authorizer(GTMFetcherAuthorizationProtocol&, const std::shared_ptr<URLRequest>&,
                                const MaybeError& error) {
    if (error) {
        failToBeginFetchWithError(error);
        return;
    }
    beginFetchMayDelay(false, false);
}

// With no error given, reports kGTMHTTPFetcherErrorDownloadFailed. keep holds the fetcher while
// releasing the callbacks may drop the last outside reference.
bool GTMHTTPFetcher::failToBeginFetchWithError(const MaybeError& error) {
    Error e = error ? *error : Error(std::string(kGTMHTTPFetcherErrorDomain), kGTMHTTPFetcherErrorDownloadFailed);
    auto keep = shared_from_this();
    invokeFetchCallbacksWithData(std::nullopt, e);
    releaseCallbacks();
    if (service_) service_->fetcherDidStop(keep);
    authorizer_.reset();
    removeTemporaryDownloadFile();
    return false;
}

// The temporary file of a download: made exclusively, readable by the
// owner only, in the application's own temporary folder.
bool GTMHTTPFetcher::makeTemporaryDownloadFile() {
    // The application's own temporary folder when it is open, otherwise the system's.
    std::filesystem::path folder =
        ApplicationHome::isOpen() ? ApplicationHome::temporaryDirectory() : std::filesystem::temp_directory_path();
    // E.g. the third download asks for the pattern gtmhttpfetcher_3_XXXXXX in that folder; a
    // negative descriptor fails the start with a POSIX error built from errno and the folder.
    std::uint32_t number = ++gTemporaryFileCounter;
    std::string path = (folder / fmt::format("gtmhttpfetcher_{}_XXXXXX", number)).string();
    int fd = files::createUniqueFile(path);
    if (fd < 0) {
        failToBeginFetchWithError(Error::posix(errno, folder.string()));
        return false;
    }
    temporaryDownloadPath_ = path;
    // The handle records the path; removeTemporaryDownloadFile compares it with the temporary path
    // to decide whether to close the handle.
    downloadFileHandle_ = std::make_shared<FileHandle>(fd, true, path);
    return true;
}

// Closes the handle only while it still points at the temporary file, so a handle set by the
// caller is left open. Does nothing once didFinishLoading has moved the file and cleared the path.
void GTMHTTPFetcher::removeTemporaryDownloadFile() {
    if (!temporaryDownloadPath_) return;
    if (downloadFileHandle_ && downloadFileHandle_->path() == *temporaryDownloadPath_) {
        downloadFileHandle_->closeFile();
        downloadFileHandle_.reset();
    }
    ::unlink(temporaryDownloadPath_->c_str());
    temporaryDownloadPath_.reset();
}

// lstat does not follow a symbolic link, so only a real folder at the target gives EISDIR; a
// missing target or a link goes on to files::move.
Expected<void> GTMHTTPFetcher::moveDownloadIntoPlace() {
    struct stat st{};
    if (::lstat(downloadPath_->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Unexpected(Error::posix(EISDIR, downloadPath_->string()));
    return files::move(*temporaryDownloadPath_, *downloadPath_, true);
}

// The identifier is reset first because endBackgroundTask and backgroundFetchExpired read 0 as no
// task. The expiry handler holds the fetcher only weakly and runs it on the loop that began the
// fetch.
void GTMHTTPFetcher::beginBackgroundTask() {
    backgroundTaskIdentifier_ = 0;
    if (!shouldFetchInBackground_) return;
    std::weak_ptr<GTMHTTPFetcher> weak = shared_from_this();
    std::shared_ptr<RunLoop> loop = RunLoop::current().shared_from_this();
    backgroundTaskIdentifier_ = UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler([weak, loop] {
        // The expiry runs on the fetch's own thread; the system waits.
        loop->postAndWait([weak] {
            if (auto self = weak.lock()) self->backgroundFetchExpired();
        });
    });
}

void GTMHTTPFetcher::endBackgroundTask() {
    if (backgroundTaskIdentifier_ == 0) return;
    UIApplication::sharedApplication().endBackgroundTask(backgroundTaskIdentifier_);
    backgroundTaskIdentifier_ = 0;
}

// Reports kGTMHTTPFetcherErrorBackgroundExpiration, then stops with the callbacks kept, and
// releases callbacks and authorizer only after the stop has ended the task.
void GTMHTTPFetcher::backgroundFetchExpired() {
    if (backgroundTaskIdentifier_ == 0) return;  // ended meanwhile
    auto keep = shared_from_this();
    invokeFetchCallbacksWithData(std::nullopt,
                                 Error(std::string(kGTMHTTPFetcherErrorDomain), kGTMHTTPFetcherErrorBackgroundExpiration));
    stopFetchReleasingCallbacks(false);
    releaseCallbacks();
    authorizer_.reset();
}

// ---- stopping and state

void GTMHTTPFetcher::stopFetching() { stopFetchReleasingCallbacks(true); }

// keep holds the fetcher while the service and the callbacks let go of it.
void GTMHTTPFetcher::stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) {
    auto keep = shared_from_this();
    destroyRetryTimer();
    if (connection_) {
        // The connection is moved out before cancel, so a failure raised by cancelling finds
        // connection_ empty and didFailWithError returns early.
        auto connection = std::move(connection_);
        connection_.reset();
        if (!hasConnectionEnded_) connection->cancel();
    }
    sendStopNotificationIfNeeded();
    // Runs even when callbacks are kept for a retry, so the authorizer stops work on this request
    // in every stop.
    if (authorizer_) authorizer_->stopAuthorizationForRequest(request_);
    if (shouldReleaseCallbacks) {
        releaseCallbacks();
        authorizer_.reset();
    }
    // Also reached on the stop before each retry, so the service hears of every attempt that ends.
    if (service_) service_->fetcherDidStop(keep);
    removeTemporaryDownloadFile();
    endBackgroundTask();
}

void GTMHTTPFetcher::releaseCallbacks() {
    delegate_.reset();
    completionBlock_ = nullptr;
    sentDataBlock_ = nullptr;
    receivedDataBlock_ = nullptr;
    retryBlock_ = nullptr;
}

// Both the end callbacks and the stop that follows call this; the flag makes the notification post
// only once per start.
void GTMHTTPFetcher::sendStopNotificationIfNeeded() {
    if (!isStopNotificationNeeded_) return;
    isStopNotificationNeeded_ = false;
    post(kGTMHTTPFetcherStoppedNotification, this);
}

// A fetch counts as running while a connection exists, a retry wait is pending, the authorizer is
// still on this request, or the service holds it queued.
bool GTMHTTPFetcher::isFetching() {
    if (connection_ || retryTimer_) return true;
    if (authorizer_ && authorizer_->isAuthorizingRequest(request_)) return true;
    return service_ && service_->isDelayingFetcher(shared_from_this());
}

// 0 until a response or a redirect response has arrived.
int GTMHTTPFetcher::statusCode() const { return response_ ? response_->statusCode() : 0; }

std::optional<HTTPHeaderFields> GTMHTTPFetcher::responseHeaders() const {
    if (!response_) return std::nullopt;
    return response_->allHeaderFields();
}

// The predicate is checked while the loop runs: done means no live connection, with the completion
// block and delegate both released, as a stop that releases callbacks leaves them.
void GTMHTTPFetcher::waitForCompletionWithTimeout(double seconds) {
    RunLoop::current().runUntil(
        [this] { return (!connection_ || hasConnectionEnded_) && !completionBlock_ && !delegate_; }, seconds);
}

// ---- callbacks

void GTMHTTPFetcher::invokeFetchCallbacksWithData(const MaybeData& data, const MaybeError& error) {
    invokeFetchCallbacks(finishedSel_, data, error);
}

// Selector first, and only with a delegate, then the block; keep holds the fetcher through a
// callback that drops the last outside reference.
void GTMHTTPFetcher::invokeFetchCallbacks(const FinishedSelector& selector, const MaybeData& data,
                                          const MaybeError& error) {
    auto keep = shared_from_this();
    // Copies: a callback may release them while it runs.
    FinishedSelector sel = selector;
    if (delegate_ && sel) sel(*this, data, error);
    CompletionBlock block = completionBlock_;
    if (block) block(data, error);
}

// ---- connection callbacks

std::optional<URLRequest> GTMHTTPFetcher::willSendRequest(URLConnection&, URLRequest proposal,
                                                          const HTTPURLResponse& redirectResponse) {
    // Stored first so that addCookiesToRequest below can already send cookies the redirect
    // response set.
    handleCookiesForResponse(redirectResponse);

    // The redirected request is the fetcher's own, at the new place; its
    // scheme is kept, except that http may become https.
    URLRequest redirected = *request_;
    const URL& target = proposal.url();
    std::string scheme = redirected.url().scheme();
    if (equalsIgnoringASCIICase(scheme, "http") && schemeIs(target, "https")) scheme = target.scheme();
    std::optional<URL> url = URL::parse(scheme + ":" + target.resourceSpecifier());
    // A rebuilt URL that does not parse refuses the redirect by returning no request.
    if (!url) return std::nullopt;
    bool otherServer = !equalsIgnoringASCIICase(url->host(), redirected.url().host()) ||
                       effectivePort(*url) != effectivePort(redirected.url());
    redirected.setURL(*url);
    // Headers of the proposal replace the fetcher's own headers of the same name; every other
    // original header is kept.
    for (const auto& [name, value] : proposal.allHTTPHeaderFields().fields()) redirected.setValue(value, name);
    // Credentials meant for one server never go to another.
    if (otherServer) {
        redirected.setValue(std::nullopt, "Authorization");
        redirected.setValue(std::nullopt, "Cookie");
    }
    // The fetcher's own cookies are chosen again for the new place (not
    // added a second time to those already there).
    if (cookieStorage_ && (cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodStatic ||
                           cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodFetchHistory))
        redirected.setValue(std::nullopt, "Cookie");
    addCookiesToRequest(redirected);

    // Recorded and logged before request_ is replaced, so the log pairs the old request with the
    // redirect response.
    response_ = redirectResponse;
    logFetchWithError(std::nullopt);
    request_ = std::make_shared<URLRequest>(redirected);
    return redirected;
}

bool GTMHTTPFetcher::didReceiveAuthenticationChallenge(URLConnection& connection,
                                                       const URLAuthenticationChallenge& challenge) {
    // After three failures, or with no credential to offer, the challenge fails the fetch.
    if (challenge.previousFailureCount() < kMaxChallengeFailures) {
        const std::optional<URLCredential>* chosen = &credential_;
        // A proxy challenge uses the proxy credential when one is set and credential_ otherwise; a
        // server challenge uses credential_ only.
        if (challenge.protectionSpace().isProxy() && proxyCredential_) chosen = &proxyCredential_;
        if (*chosen) {
            challenge.useCredential(**chosen);
            return true;
        }
    }
    // The challenge travels in the error under the "challenge" key for the callbacks.
    Value info = Value::dictionary();
    info.set(kGTMHTTPFetcherErrorChallengeKey, challenge.toValue());
    Error error(std::string(kGTMHTTPFetcherErrorDomain), kGTMHTTPFetcherErrorAuthenticationChallengeFailed, info);
    // While set, didFailWithError ignores failures raised by the cancels, leaving the error below
    // as the only one reported.
    isCancellingChallenge_ = true;
    challenge.cancel();
    // The cancelled challenge's own failure never arrives: this one is the
    // fetch's.
    connection.cancel();
    isCancellingChallenge_ = false;
    didFailWithError(connection, error);
    return true;
}

// Each response, including one after a redirect, restarts the body: buffer cleared, file cut to 0
// and length reset. A truncation exception fails the fetch with
// kGTMHTTPFetcherErrorFileHandleException.
void GTMHTTPFetcher::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    if (downloadedData_) downloadedData_->clear();
    if (downloadFileHandle_) {
        try {
            downloadFileHandle_->truncateFileAtOffset(0);
        } catch (const Exception& e) {
            Error error = Error::withDescription(std::string(kGTMHTTPFetcherStatusDomain),
                                                 kGTMHTTPFetcherErrorFileHandleException, e.reason());
            didFailWithError(connection, error);
            return;
        }
    }
    downloadedLength_ = 0;
    response_ = response;
    handleCookiesForResponse(response);
}

// In a file download the length is the file offset after the write, and the progress callbacks get
// downloadedData_, which is not filled there; in memory the chunk is appended and the length is
// the buffer size.
void GTMHTTPFetcher::didReceiveData(URLConnection& connection, const Data& data) {
    if (downloadFileHandle_) {
        try {
            downloadFileHandle_->writeData(data);
            downloadedLength_ = downloadFileHandle_->offsetInFile();
        } catch (const Exception& e) {
            Error error = Error::withDescription(std::string(kGTMHTTPFetcherStatusDomain),
                                                 kGTMHTTPFetcherErrorFileHandleException, e.reason());
            didFailWithError(connection, error);
            return;
        }
    } else {
        if (!downloadedData_) downloadedData_ = Data();
        downloadedData_->insert(downloadedData_->end(), data.begin(), data.end());
        downloadedLength_ = downloadedData_->size();
    }
    auto keep = shared_from_this();
    ReceivedDataSelector sel = receivedDataSel_;
    if (delegate_ && sel) sel(*this, downloadedData_);
    ReceivedDataBlock block = receivedDataBlock_;
    if (block) block(downloadedData_);
}

// Upload progress goes to the selector (only with a delegate) and then to the block, both taken as
// copies first.
void GTMHTTPFetcher::didSendBodyData(URLConnection&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                     std::int64_t totalBytesExpectedToWrite) {
    auto keep = shared_from_this();
    SentDataSelector sel = sentDataSel_;
    if (delegate_ && sel) sel(*this, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
    SentDataBlock block = sentDataBlock_;
    if (block) block(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

// Set first, so a stop made from a callback does not cancel a connection that has already
// finished.
void GTMHTTPFetcher::didFinishLoading(URLConnection&) {
    hasConnectionEnded_ = true;
    auto keep = shared_from_this();
    // A 304 takes the cached body before the history forgets it (a fetch
    // into a file makes the history drop the record).
    int status = statusAfterHandlingNotModifiedError();
    if (fetchHistory_ && response_) {
        if (!downloadFileHandle_)
            fetchHistory_->updateFetchHistoryWithRequest(*request_, *response_, downloadedData_);
        else
            fetchHistory_->removeCachedDataForRequest(*request_);
    }
    logFetchWithError(std::nullopt);
    sendStopNotificationIfNeeded();

    MaybeError error;
    // Success is 0 to 299 (0 means no response). A file write error while replaying a 304 gives
    // -4, which lands in the error branch as status-domain code -4.
    if (status >= 0 && status < 300) {
        if (downloadPath_ && temporaryDownloadPath_) {
            if (downloadFileHandle_) downloadFileHandle_->closeFile();
            downloadFileHandle_.reset();
            // A failed move is reported and leaves temporaryDownloadPath_ set, so the stop below
            // deletes the temporary file and the target keeps its old contents.
            if (auto moved = moveDownloadIntoPlace())
                temporaryDownloadPath_.reset();
            else
                error = moved.error();
        }
    } else {
        // Returns without callbacks; the connection stays until retryFetch stops it.
        if (shouldRetryNowForStatus(status, std::nullopt)) {
            beginRetryTimer();
            return;
        }
        error = statusError(status);
    }
    invokeFetchCallbacksWithData(downloadedData_, error);
    // Subclasses decide through this hook whether this stop releases the callbacks.
    stopFetchReleasingCallbacks(shouldReleaseCallbacksUponCompletion());
}

// Ignored once stopped (no connection) and while a challenge is being cancelled. The retry check
// gets status 0, so only the error's domain and code decide.
void GTMHTTPFetcher::didFailWithError(URLConnection&, const Error& error) {
    if (!connection_ || isCancellingChallenge_) return;
    hasConnectionEnded_ = true;
    auto keep = shared_from_this();
    logFetchWithError(error);
    sendStopNotificationIfNeeded();
    if (shouldRetryNowForStatus(0, error)) {
        beginRetryTimer();
        return;
    }
    invokeFetchCallbacksWithData(std::nullopt, error);
    stopFetchReleasingCallbacks(true);
}

// A 304 becomes 200 only when the history caches ETagged data and holds a body for this request;
// otherwise the 304 stays and is reported as an error status.
int GTMHTTPFetcher::statusAfterHandlingNotModifiedError() {
    int status = statusCode();
    if (status != 304 || !fetchHistory_ || !fetchHistory_->shouldCacheETaggedData()) return status;
    MaybeData cached = fetchHistory_->cachedDataForRequest(*request_);
    if (!cached) return status;
    status = 200;
    if (downloadFileHandle_) {
        try {
            downloadFileHandle_->truncateFileAtOffset(0);
            downloadFileHandle_->writeData(*cached);
            downloadedLength_ = downloadFileHandle_->offsetInFile();
        } catch (const Exception&) {
            status = kGTMHTTPFetcherErrorFileHandleException;
        }
    } else {
        downloadedLength_ = cached->size();
        downloadedData_ = std::move(cached);
    }
    return status;
}

Error GTMHTTPFetcher::statusError(std::int64_t status) const {
    Value info = Value::dictionary();
    if (downloadedData_ && !downloadedData_->empty()) info.set(kGTMHTTPFetcherStatusDataKey, *downloadedData_);
    return Error(std::string(kGTMHTTPFetcherStatusDomain), status, info);
}

// ---- retry

void GTMHTTPFetcher::setRetryEnabled(bool on) {
    // Only switching from off to on resets: a random 1 to 2 s minimum, an unset maximum (resolved
    // per method at start), factor 2 and no previous wait. Switching on while already on keeps the
    // caller's values.
    if (on && !isRetryEnabled_) {
        setMinRetryInterval(0);
        setMaxRetryInterval(0);
        retryFactor_ = 2.0;
        lastRetryInterval_ = 0.0;
    }
    isRetryEnabled_ = on;
}

void GTMHTTPFetcher::setMinRetryInterval(double seconds) {
    if (seconds > 0) {
        minRetryInterval_ = seconds;
    } else {
        // 1 to 2 seconds, so that many clients do not retry in step.
        minRetryInterval_ = 1.0 + static_cast<double>(Random::uint32() & 0xFFFFu) / 65535.0;
    }
}

void GTMHTTPFetcher::setMaxRetryInterval(double seconds) {
    maxRetryInterval_ = seconds > 0 ? seconds : kUnsetMaxRetryInterval;
}

// With the defaults and a 1.5 s minimum: a previous wait of 0 gives 0, raised to 1.5; then 3, 6,
// 12, 24, 48, and then 96 capped to the 60 s maximum.
double GTMHTTPFetcher::nextRetryInterval() const {
    double seconds = lastRetryInterval_ * retryFactor_;
    seconds = std::min(seconds, maxRetryInterval_);
    return std::max(seconds, minRetryInterval_);
}

bool GTMHTTPFetcher::shouldRetryNowForStatus(std::int64_t status, const MaybeError& error) {
    bool forced = false;
    // One forced retry per fetcher for a 401 when the authorizer agrees to refresh; the old
    // Authorization header is removed so the next start signs the request again.
    if (authorizer_ && !hasAttemptedAuthRefresh_ && status == 401) {
        std::optional<bool> primed = authorizer_->primeForRefresh();
        if (primed && *primed) {
            hasAttemptedAuthRefresh_ = true;
            request_->setValue(std::nullopt, "Authorization");
            forced = true;
        }
    }
    // Without a forced retry, one is considered only while the next wait is below the maximum:
    // with 60 s, after a 48 s wait the next is 60, so the fetch gives up.
    if (!forced && !(isRetryEnabled_ && nextRetryInterval() < maxRetryInterval_)) return false;

    Error e = error ? *error : statusError(status);
    bool willRetry = forced;
    if (!willRetry) {
        // Suggested retries are status 408, 503 and 504, and URL timeouts or lost connections; the
        // selector (with a delegate) and then the block may overrule, each seeing the answer
        // before it.
        if (e.domain == kGTMHTTPFetcherStatusDomain)
            willRetry = e.code == 408 || e.code == 503 || e.code == 504;
        else if (e.domain == kURLErrorDomain)
            willRetry = e.code == kURLErrorTimedOut || e.code == kURLErrorNetworkConnectionLost;
    }
    auto keep = shared_from_this();
    RetrySelector sel = retrySel_;
    if (delegate_ && sel) willRetry = sel(*this, willRetry, e);
    RetryBlock block = retryBlock_;
    if (block) willRetry = block(willRetry, e);
    return willRetry;
}

// The wait chosen becomes lastRetryInterval_, the base of the next back-off step.
void GTMHTTPFetcher::beginRetryTimer() {
    primeRetryTimerWithNewTimeInterval(std::min(nextRetryInterval(), maxRetryInterval_));
}

void GTMHTTPFetcher::primeRetryTimerWithNewTimeInterval(double seconds) {
    destroyRetryTimer();
    lastRetryInterval_ = seconds;
    auto self = shared_from_this();
    // A negative wait is clamped to 0; the timer's callback captures a strong reference to the
    // fetcher.
    retryTimer_ = Timer::schedule(std::max(seconds, 0.0), false, [self](Timer&) { self->retryTimerFired(); });
    post(kGTMHTTPFetcherRetryDelayStartedNotification, this);
}

// Posts only when a timer existed, so each delay-stopped notification pairs with a delay-started
// one.
void GTMHTTPFetcher::destroyRetryTimer() {
    if (!retryTimer_) return;
    retryTimer_->invalidate();
    retryTimer_.reset();
    post(kGTMHTTPFetcherRetryDelayStoppedNotification, this);
}

void GTMHTTPFetcher::retryTimerFired() {
    auto keep = shared_from_this();
    destroyRetryTimer();
    ++retryCount_;
    retryFetch();
}

// Stops with the callbacks kept, then starts again with the same delegate and selector; the
// completion block survives too, because this stop leaves it set.
void GTMHTTPFetcher::retryFetch() {
    stopFetchReleasingCallbacks(false);
    beginFetchWithDelegate(delegate_, finishedSel_);
}

// ---- cookies and history

void GTMHTTPFetcher::setCookieStorageMethod(std::int64_t method) {
    // Only the system-default policy lets the connection handle cookies; static and history use a
    // store the fetcher manages, and none clears it. A history policy with no history leaves no
    // store, so the cookie steps then do nothing.
    cookieStorageMethod_ = method;
    if (request_) request_->setHTTPShouldHandleCookies(method == kGTMHTTPFetcherCookieStorageMethodSystemDefault);
    if (method == kGTMHTTPFetcherCookieStorageMethodStatic)
        cookieStorage_ = staticCookieStorage();
    else if (method == kGTMHTTPFetcherCookieStorageMethodFetchHistory)
        cookieStorage_ = fetchHistory_ ? fetchHistory_->cookieStorage() : nullptr;
    else
        cookieStorage_.reset();
}

// Setting a history switches to its cookie store; removing it while on the history policy falls
// back to the static store.
void GTMHTTPFetcher::setFetchHistory(std::shared_ptr<GTMHTTPFetchHistoryProtocol> history) {
    fetchHistory_ = std::move(history);
    if (fetchHistory_)
        setCookieStorageMethod(kGTMHTTPFetcherCookieStorageMethodFetchHistory);
    else if (cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodFetchHistory)
        setCookieStorageMethod(kGTMHTTPFetcherCookieStorageMethodStatic);
}

void GTMHTTPFetcher::addCookiesToRequest(URLRequest& request) {
    if (cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodSystemDefault ||
        cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodNone || !cookieStorage_)
        return;
    // Only cookies the store matches to the request URL are sent. E.g. an existing "a=1" and a
    // stored b=2 give "a=1; b=2".
    std::vector<HTTPCookie> cookies = cookieStorage_->cookiesForURL(request.url());
    if (cookies.empty()) return;
    std::optional<std::string> value = HTTPCookie::requestHeaderFieldsWithCookies(cookies).value("Cookie");
    if (!value) return;
    // Cookies join with "; " (a "," would run two of them together).
    std::optional<std::string> present = request.valueForHTTPHeaderField("Cookie");
    request.setValue(present && !present->empty() ? *present + "; " + *value : *value, "Cookie");
}

// Cookies are parsed against the response URL and stored only under the static and history
// policies.
void GTMHTTPFetcher::handleCookiesForResponse(const HTTPURLResponse& response) {
    if (cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodSystemDefault ||
        cookieStorageMethod_ == kGTMHTTPFetcherCookieStorageMethodNone || !cookieStorage_)
        return;
    if (response.allHeaderFields().empty()) return;
    std::vector<HTTPCookie> cookies = HTTPCookie::cookiesWithResponseHeaderFields(response.allHeaderFields(), response.url());
    if (!cookies.empty()) cookieStorage_->setCookies(cookies);
}

// ---- properties

void GTMHTTPFetcher::setProperty(std::string_view key, std::any value) {
    if (!value.has_value()) {
        // The map's std::less<> comparator finds a string_view key without building a std::string;
        // one is made only on insertion.
        if (auto it = properties_.find(key); it != properties_.end()) properties_.erase(it);
        return;
    }
    properties_.insert_or_assign(std::string(key), std::move(value));
}

std::any GTMHTTPFetcher::propertyForKey(std::string_view key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? std::any() : it->second;
}

// Entries of the dictionary replace properties of the same name; all others are kept.
void GTMHTTPFetcher::addPropertiesFromDictionary(const Properties& dictionary) {
    for (const auto& [key, value] : dictionary) properties_.insert_or_assign(key, value);
}

// ---- process-wide

std::shared_ptr<GTMCookieStorage> GTMHTTPFetcher::staticCookieStorage() {
    // Built once on first call and shared by every fetcher under the static policy.
    static const std::shared_ptr<GTMCookieStorage> storage = std::make_shared<GTMCookieStorage>();
    return storage;
}

// Returns a copy taken under the lock, so a factory replaced later does not affect a start already
// under way; an empty slot yields defaultConnection.
GTMHTTPFetcher::ConnectionFactory GTMHTTPFetcher::connectionClass() {
    std::lock_guard lock(gConnectionClassMutex);
    ConnectionFactory& factory = connectionFactorySlot();
    return factory ? factory : ConnectionFactory(defaultConnection);
}

void GTMHTTPFetcher::setConnectionClass(ConnectionFactory factory) {
    std::lock_guard lock(gConnectionClassMutex);
    connectionFactorySlot() = std::move(factory);
}

// ---- User-Agent

std::optional<std::string> GTMUserAgentSafeString(const std::optional<std::string>& text) {
    // E.g. "My App (beta)" becomes "My_App_beta": each space turns into "_" and the parentheses
    // are dropped.
    if (!text) return std::nullopt;
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
    std::string out;
    out.reserve(text->size());
    for (char c : *text) {
        if (c == ' ') {
            out += '_';
            continue;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::isspace(u) || kSeparators.find(c) != std::string_view::npos) continue;
        out += c;
    }
    return out;
}

// Built on first call and returned unchanged for the rest of the process.
std::string GTMDeviceSystemString() {
    static const std::string text = [] {
        UIDevice& device = UIDevice::currentDevice();
        return fmt::format("{}/{}", *GTMUserAgentSafeString(device.model()),
                           *GTMUserAgentSafeString(device.systemVersion()));
    }();
    return text;
}

// Only the first call's bundle counts; later calls get the cached text whatever they pass. E.g.
// identifier org.sample.tool with short version 1.2 gives "org.sample.tool/1.2", since dots are
// kept.
std::string GTMAppIdentifierString(const Bundle* bundle) {
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [bundle] {
        const Bundle& b = bundle ? *bundle : Bundle::main();
        std::string identifier = b.objectForInfoDictionaryKey("CFBundleIdentifier").toString();
        // program_invocation_short_name is the GNU libc name of the running program without its
        // directory.
        if (identifier.empty()) identifier = fmt::format("proc_{}", program_invocation_short_name);
        text = *GTMUserAgentSafeString(identifier);
        std::string version = b.objectForInfoDictionaryKey("CFBundleShortVersionString").toString();
        if (version.empty()) version = b.objectForInfoDictionaryKey("CFBundleVersion").toString();
        if (!version.empty()) text += "/" + *GTMUserAgentSafeString(version);
    });
    return text;
}
