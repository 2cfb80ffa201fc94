/*
 * Runs a resumable upload as a first request followed by PUT chunks. A fresh upload sends its own
 * request through the base fetcher, announcing the full length and type. didFinishLoading then
 * takes the Location header as the upload URL and starts chunks at offset 0. Each chunk goes
 * through a separate chunk fetcher with a Content-Range header. A 308 answer names the next offset
 * via its Range header, and uploadNextChunkWithOffset sends from there. An upload made from a
 * saved location skips the first request and starts with a query for what the server holds. Every
 * outcome ends in invokeFinalCallbacksWithData, which reports to the selector and block and then
 * releases the callbacks.
 */
#include "GTMHTTPUploadFetcher.h"

#include <charconv>

#include "GTMHTTPFetcherService.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/net/URLError.h"

using namespace platform;

namespace {

// "bytes=A-B" -> B + 1; anything else -> 0.
std::uint64_t offsetAfterRange(const std::optional<std::string>& range) {
    // Any text that does not parse gives 0, so the upload resends from its start. For example,
    // "bytes=0-399" gives 400, and "bytes=5-3" gives 0.
    if (!range) return 0;
    std::string_view text = trimASCIIWhitespace(*range);
    if (!text.starts_with("bytes=")) return 0;
    text.remove_prefix(6);
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return 0;
    std::uint64_t first = 0, last = 0;
    std::string_view a = text.substr(0, dash), b = text.substr(dash + 1);
    auto ra = std::from_chars(a.data(), a.data() + a.size(), first);
    auto rb = std::from_chars(b.data(), b.data() + b.size(), last);
    // Both numbers must fill their whole field and be non-empty, so "0-12x" and "-5" are rejected.
    if (ra.ec != std::errc() || ra.ptr != a.data() + a.size() || rb.ec != std::errc() ||
        rb.ptr != b.data() + b.size() || a.empty() || b.empty() || last < first)
        return 0;
    return last + 1;
}

// Wraps an HTTP status as an error in the status domain so the caller sees the code.
Error uploadStatusError(std::int64_t code) { return Error(std::string(kGTMHTTPFetcherStatusDomain), code); }

}  // namespace

// ---- creation

std::shared_ptr<GTMHTTPFetcher> GTMHTTPUploadFetcher::fetcherWithRequest(const std::optional<URLRequest>& request) {
    return make<GTMHTTPUploadFetcher>(request);
}

std::shared_ptr<GTMHTTPUploadFetcher> GTMHTTPUploadFetcher::uploadFetcherWithRequest(
    const std::optional<URLRequest>& request, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService) {
    // With a service, the fetcher gets the service's settings and admission limits; without one,
    // it is bare. Both paths create through this class, so the cast below holds.
    std::shared_ptr<GTMHTTPFetcher> fetcher = fetcherService
                                                  ? fetcherService->fetcherWithRequest(request, &GTMHTTPUploadFetcher::fetcherWithRequest)
                                                  : fetcherWithRequest(request);
    return std::static_pointer_cast<GTMHTTPUploadFetcher>(fetcher);
}

std::shared_ptr<GTMHTTPUploadFetcher> GTMHTTPUploadFetcher::uploadFetcherWithRequest(
    const URLRequest& request, Data uploadData, std::string uploadMIMEType, std::uint64_t chunkSize,
    const std::shared_ptr<GTMHTTPFetcherService>& fetcherService) {
    auto fetcher = uploadFetcherWithRequest(std::optional<URLRequest>(request), fetcherService);
    fetcher->setLocationURL(std::nullopt, std::move(uploadData), nullptr, std::move(uploadMIMEType), chunkSize);
    return fetcher;
}

std::shared_ptr<GTMHTTPUploadFetcher> GTMHTTPUploadFetcher::uploadFetcherWithRequest(
    const URLRequest& request, std::shared_ptr<FileHandle> uploadFileHandle, std::string uploadMIMEType,
    std::uint64_t chunkSize, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService) {
    auto fetcher = uploadFetcherWithRequest(std::optional<URLRequest>(request), fetcherService);
    fetcher->setLocationURL(std::nullopt, std::nullopt, std::move(uploadFileHandle), std::move(uploadMIMEType),
                            chunkSize);
    return fetcher;
}

std::shared_ptr<GTMHTTPUploadFetcher> GTMHTTPUploadFetcher::uploadFetcherWithLocation(
    const URL& location, std::shared_ptr<FileHandle> uploadFileHandle, std::string uploadMIMEType,
    std::uint64_t chunkSize, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService) {
    // With no request, nothing is sent first: beginning starts with a query to the saved location.
    auto fetcher = uploadFetcherWithRequest(std::nullopt, fetcherService);
    fetcher->setLocationURL(location, std::nullopt, std::move(uploadFileHandle), std::move(uploadMIMEType), chunkSize);
    return fetcher;
}

void GTMHTTPUploadFetcher::setLocationURL(const std::optional<URL>& location, std::optional<Data> uploadData,
                                          std::shared_ptr<FileHandle> uploadFileHandle, std::string uploadMIMEType,
                                          std::uint64_t chunkSize) {
    locationURL_ = location;
    uploadData_ = std::move(uploadData);
    uploadFileHandle_ = std::move(uploadFileHandle);
    uploadMIMEType_ = std::move(uploadMIMEType);
    chunkSize_ = chunkSize;
    // A length of -1 makes fullUploadLength measure the file again. A status of -1 makes
    // statusCode fall back to the base fetcher.
    uploadFileHandleLength_ = -1;
    chunkStatusCode_ = -1;
    isRestartedUpload_ = location.has_value();
    if (request_ && !isRestartedUpload_) {
        // Only a fresh upload with a first request announces the total length and type.
        request_->setValue(std::to_string(fullUploadLength()), "X-Upload-Content-Length");
        request_->setValue(uploadMIMEType_, "X-Upload-Content-Type");
    }
}

// ---- starting

bool GTMHTTPUploadFetcher::beginFetchWithDelegate(Delegate delegate, FinishedSelector finishedSelector) {
    delegateFinishedSel_ = std::move(finishedSelector);
    // When sent-data callbacks are not supported, progress is reported only at fixed points via
    // reportProgressManually.
    needsManualProgress_ = !doesSupportSentDataCallback();
    // The first request's own body bytes count toward the upload-wide progress totals.
    initialBodyLength_ = postData_ ? postData_->size() : 0;
    if (isRestartedUpload_) {
        // A restarted upload returns true even while paused; resumeFetching sends the query later.
        if (!isPaused_) {
            if (delegate) delegate_ = std::move(delegate);
            uploadNextChunkWithOffset(kQueryOffset);
        }
        return true;
    }
    // The superclass never calls the caller's selector itself: the final
    // report does.
    return GTMHTTPFetcher::beginFetchWithDelegate(std::move(delegate), nullptr);
}

bool GTMHTTPUploadFetcher::beginFetchWithCompletionHandler(CompletionBlock handler) {
    // The block waits for the final report (or a failure of the first
    // request); the first request's own success never reaches it.
    completionBlock_ = std::move(handler);
    // The selector passed is null, so only the block receives the final report.
    return beginFetchWithDelegate(delegate_, nullptr);
}

void GTMHTTPUploadFetcher::retryFetch() {
    // A retry of the first request keeps the caller's selector.
    stopFetchReleasingCallbacks(false);
    GTMHTTPFetcher::beginFetchWithDelegate(delegate_, nullptr);
}

void GTMHTTPUploadFetcher::invokeFetchCallbacksWithData(const MaybeData& data, const MaybeError& error) {
    // The fetcher's own reports are those of the first request: held back
    // while its answer is examined, else (a failure to begin or to connect,
    // an expired background task) they go to the caller's selector and block.
    if (holdingFirstReport_) return;
    invokeFetchCallbacks(delegateFinishedSel_, data, error);
}

// ---- pausing and stopping

void GTMHTTPUploadFetcher::pauseFetching() {
    isPaused_ = true;
    // The location is kept, so resumeFetching can ask the server how far it got.
    destroyChunkFetcher();
}

void GTMHTTPUploadFetcher::resumeFetching() {
    if (!isPaused_) return;
    isPaused_ = false;
    // Paused before the first request got its answer: that answer sends the
    // first chunk by itself.
    if (!locationURL_) return;
    // A dropped chunk may or may not have reached the server, so resuming asks first rather than
    // resending.
    uploadNextChunkWithOffset(kQueryOffset);
}

void GTMHTTPUploadFetcher::stopFetching() {
    destroyChunkFetcher();
    GTMHTTPFetcher::stopFetching();
}

// ---- the body

std::uint64_t GTMHTTPUploadFetcher::fullUploadLength() {
    // In-memory data takes precedence. A file's length is measured once by seeking to its end and
    // then cached. A failed measurement returns 0 without caching, so the next call tries again.
    if (uploadData_) return uploadData_->size();
    if (uploadFileHandleLength_ < 0 && uploadFileHandle_) {
        try {
            uploadFileHandleLength_ = static_cast<std::int64_t>(uploadFileHandle_->seekToEndOfFile());
        } catch (const Exception& e) {
            platform::log("uploadFileHandle exception: {}", e.what());
            return 0;
        }
    }
    return uploadFileHandleLength_ < 0 ? 0 : static_cast<std::uint64_t>(uploadFileHandleLength_);
}

std::optional<Data> GTMHTTPUploadFetcher::uploadSubdataWithOffset(std::uint64_t offset, std::uint64_t length) {
    if (uploadData_) {
        // The bounds test subtracts instead of adding, so it cannot overflow. With a size of 10,
        // offset 8 and length 5: 5 > 2, so the result is nullopt.
        if (offset > uploadData_->size() || length > uploadData_->size() - offset) return std::nullopt;
        return Data(uploadData_->begin() + static_cast<std::ptrdiff_t>(offset),
                    uploadData_->begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    if (!uploadFileHandle_) return std::nullopt;
    try {
        uploadFileHandle_->seekToFileOffset(offset);
        // Near the end of the file this may return fewer bytes than asked for; the caller checks
        // the size.
        return uploadFileHandle_->readDataOfLength(length);
    } catch (const Exception& e) {
        platform::log("uploadFileHandle exception: {}", e.what());
        return std::nullopt;
    }
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPUploadFetcher::activeFetcher() {
    // While a chunk is in flight, the chunk fetcher is the one talking to the server.
    if (chunkFetcher_) return chunkFetcher_;
    return shared_from_this();
}

std::optional<HTTPHeaderFields> GTMHTTPUploadFetcher::responseHeaders() const {
    // Once a chunk has answered, its headers and status take precedence over the first request's.
    if (chunkResponseHeaders_) return chunkResponseHeaders_;
    return GTMHTTPFetcher::responseHeaders();
}

int GTMHTTPUploadFetcher::statusCode() const {
    if (chunkStatusCode_ != -1) return chunkStatusCode_;
    return GTMHTTPFetcher::statusCode();
}

GTMHTTPFetcher::SentDataSelector GTMHTTPUploadFetcher::sentDataSelector() const {
    // Returns no callback when no one listens or when progress is reported manually. Otherwise
    // chunk byte counts are routed through progress, so the totals cover the whole upload.
    if ((!delegateSentDataSel_ && !sentDataBlock_) || needsManualProgress_) return nullptr;
    auto* self = const_cast<GTMHTTPUploadFetcher*>(this);
    return [self](GTMHTTPFetcher&, std::int64_t bytes, std::int64_t total, std::int64_t) { self->progress(bytes, total); };
}

void GTMHTTPUploadFetcher::setLocationURL(const std::optional<URL>& location) {
    // The block runs only on a real change. It is copied before the call, so the block may replace
    // itself.
    if (location == locationURL_) return;
    locationURL_ = location;
    LocationChangeBlock block = locationChangeBlock_;
    if (block) block(locationURL_);
}

Expected<URL> GTMHTTPUploadFetcher::checkedLocation(std::string_view text, const URL& base) const {
    std::optional<URL> url = base.resolve(trimASCIIWhitespace(text));
    if (!url || url->host().empty())
        return Unexpected(makeURLError(kURLErrorBadURL, text));
    bool http = equalsIgnoringASCIICase(url->scheme(), "http");
    if (!http && !equalsIgnoringASCIICase(url->scheme(), "https"))
        return Unexpected(makeURLError(kURLErrorUnsupportedURL, url->absoluteString()));
    if (http && equalsIgnoringASCIICase(base.scheme(), "https"))
        return Unexpected(makeURLError(kURLErrorAppTransportSecurityRequiresSecureConnection, url->absoluteString()));
    return *url;
}

// ---- the first request

void GTMHTTPUploadFetcher::didSendBodyData(URLConnection&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                           std::int64_t) {
    progress(bytesWritten, totalBytesWritten);
}

void GTMHTTPUploadFetcher::didFinishLoading(URLConnection& connection) {
    // Keeps this fetcher alive while callbacks run that may drop the caller's last reference.
    auto keep = shared_from_this();
    // The status is read before the base fetcher finishes the request.
    int status = GTMHTTPFetcher::statusCode();
    // The superclass finishes the first request (and may start a retry);
    // the upload alone decides what the caller hears.
    holdingFirstReport_ = true;
    GTMHTTPFetcher::didFinishLoading(connection);
    holdingFirstReport_ = false;
    // Any status of 300 or above ends the upload with that status unless the base fetcher began a
    // retry.
    if (status >= 300) {
        // Nothing is reported while a retry is pending.
        if (isFetching()) return;
        invokeFinalCallbacksWithData(downloadedData_, uploadStatusError(status), true);
        return;
    }
    // The first request's status is recorded so statusCode reports it until a chunk answers.
    chunkStatusCode_ = status;

    std::optional<std::string> location = response_ ? response_->valueForHTTPHeaderField("Location") : std::nullopt;
    if (!location || trimASCIIWhitespace(*location).empty()) {
        // An answer with no Location ends the upload with status 501 and clears the location.
        invokeFinalCallbacksWithData(downloadedData_, uploadStatusError(501), true);
        return;
    }
    Expected<URL> url = checkedLocation(*location, request_->url());
    if (!url) {
        invokeFinalCallbacksWithData(downloadedData_, url.error(), true);
        return;
    }
    setLocationURL(*url);
    // Counts the first request's body as sent, so progress continues from there.
    initialBodySent_ = initialBodyLength_;
    if (needsManualProgress_) reportProgressManually();
    // If paused, resumeFetching sends the query later, since the location is now set.
    if (!isPaused_) uploadNextChunkWithOffset(0);
}

// ---- chunks

void GTMHTTPUploadFetcher::uploadNextChunkWithOffset(std::uint64_t offset) {
    uploadNextChunkWithOffset(offset, properties_);
}

void GTMHTTPUploadFetcher::uploadNextChunkWithOffset(std::uint64_t offset, const Properties& properties) {
    // The location is cleared by any final report that invalidates it, so later chunk attempts
    // fail here without clearing anything again.
    if (!locationURL_) {  // the upload has ended
        invokeFinalCallbacksWithData(
            std::nullopt, Error(std::string(kGTMHTTPFetcherErrorDomain), kGTMHTTPFetcherErrorChunkUploadFailed), false);
        return;
    }
    std::uint64_t full = fullUploadLength();
    Data data;
    std::string range;
    std::uint64_t length = 0;
    if (offset == kQueryOffset) {
        range = fmt::format("bytes */{}", full);
        offset = 0;
    } else {
        if (offset > full) {
            invokeFinalCallbacksWithData(std::nullopt, uploadStatusError(416), false);
            return;
        }
        std::uint64_t remaining = full - offset;
        // The whole remainder is sent when a normal chunk would overrun the end or leave less than
        // kTailAllowance behind. Example: full 1000, chunk 400, offset 800 gives a length of 200.
        length = (offset + chunkSize_ > full || remaining < chunkSize_ + kTailAllowance) ? remaining : chunkSize_;
        std::optional<Data> bytes = uploadSubdataWithOffset(offset, length);
        if (!bytes || bytes->size() != length) {
            // The file lost its bytes: no chunk goes out without them.
            Error error = uploadFileHandle_ ? Error::posix(EIO, uploadFileHandle_->path().string())
                                            : Error::posix(EIO);
            invokeFinalCallbacksWithData(std::nullopt, error, false);
            return;
        }
        data = std::move(*bytes);
        // An empty body is announced as a whole of nothing.
        range = length == 0 ? fmt::format("bytes */{}", full)
                            : fmt::format("bytes {}-{}/{}", offset, offset + length - 1, full);
    }
    // currentOffset_ is the starting point for this chunk's progress totals.
    currentOffset_ = offset;

    URLRequest chunkRequest(*locationURL_);
    chunkRequest.setHTTPMethod("PUT");
    if (request_) {
        // The User-Agent is the only header carried over from the previous request.
        if (auto agent = request_->valueForHTTPHeaderField("User-Agent"); agent && !agent->empty())
            chunkRequest.setValue(*agent, "User-Agent");
    }
    chunkRequest.setValue(range, "Content-Range");
    chunkRequest.setValue(std::to_string(length), "Content-Length");
    chunkRequest.setValue(uploadMIMEType_, "Content-Type");

    std::shared_ptr<GTMHTTPFetcher> chunk = GTMHTTPFetcher::fetcherWithRequest(chunkRequest);
    chunk->setRunLoopModes(runLoopModes());
    if (comment()) chunk->setComment(fmt::format("{} ({})", *comment(), range));
    chunk->setProperties(properties);
    chunk->setPostData(std::move(data));
    // The chunk inherits the retry settings; the retry selector is installed only when retries are
    // enabled.
    chunk->setRetryEnabled(isRetryEnabled());
    chunk->setMaxRetryInterval(maxRetryInterval());
    chunk->setSentDataSelector(sentDataSelector());
    chunk->setCookieStorageMethod(cookieStorageMethod());
    if (isRetryEnabled())
        chunk->setRetrySelector([this](GTMHTTPFetcher& f, bool suggested, const Error& error) {
            return chunkFetcherWillRetry(f, suggested, error);
        });
    // request_ now refers to the live chunk's request, so the next chunk copies its User-Agent
    // from this one.
    request_ = chunk->mutableRequest();

    chunkFetcher_ = chunk;
    // While startingChunk_ is set, chunkFetcherFinished ignores a report delivered during begin;
    // the failure is reported below instead.
    startingChunk_ = true;
    bool begun = chunk->beginFetchWithDelegate(
        shared_from_this(), [this](GTMHTTPFetcher& f, const MaybeData& d, const MaybeError& e) { chunkFetcherFinished(f, d, e); });
    startingChunk_ = false;
    if (!begun) {
        // Its own report of the failure was held back: this is the one.
        invokeFinalCallbacksWithData(
            std::nullopt, Error(std::string(kGTMHTTPFetcherErrorDomain), kGTMHTTPFetcherErrorChunkUploadFailed), true);
        destroyChunkFetcher();
    }
}

void GTMHTTPUploadFetcher::chunkFetcherFinished(GTMHTTPFetcher& chunk, const MaybeData& data, const MaybeError& error) {
    if (startingChunk_) return;  // a chunk that could not begin; reported above
    auto keep = shared_from_this();
    // Recorded so statusCode and responseHeaders describe the latest chunk.
    chunkStatusCode_ = chunk.statusCode();
    chunkResponseHeaders_ = chunk.responseHeaders();
    if (error) {
        // Status 308 means the server wants more bytes, so the upload continues rather than
        // failing.
        if (error->domain == kGTMHTTPFetcherStatusDomain && error->code == 308) {
            handleResumeIncompleteStatusForChunkFetcher(chunk);
            return;
        }
        // The upload URL stays, so that the upload can be restarted.
        invokeFinalCallbacksWithData(data, uploadStatusError(error->code), false);
        destroyChunkFetcher();
        return;
    }
    // downloadedData_ holds the body of the chunk that completed the upload.
    downloadedData_ = data;
    if (needsManualProgress_) {
        currentOffset_ = initialBodyLength_ + fullUploadLength();
        reportProgressManually();
    }
    invokeFinalCallbacksWithData(data, std::nullopt, true);
    destroyChunkFetcher();
}

void GTMHTTPUploadFetcher::handleResumeIncompleteStatusForChunkFetcher(GTMHTTPFetcher& chunk) {
    std::optional<HTTPHeaderFields> headers = chunk.responseHeaders();
    // A missing or unreadable Range header gives offset 0. For example, "bytes=0-399" continues at
    // 400.
    std::uint64_t offset = offsetAfterRange(headers ? headers->value("Range") : std::nullopt);
    currentOffset_ = offset;
    if (needsManualProgress_) reportProgressManually();
    if (headers) {
        // The server may move the upload. The new location is checked against the chunk's own URL.
        if (auto location = headers->value("Location"); location && !trimASCIIWhitespace(*location).empty()) {
            Expected<URL> url = checkedLocation(*location, chunk.mutableRequest()->url());
            if (!url) {
                invokeFinalCallbacksWithData(std::nullopt, url.error(), false);
                destroyChunkFetcher();
                return;
            }
            setLocationURL(*url);
        }
    }
    // The properties are copied before destroyChunkFetcher clears them, so the next chunk carries
    // them too.
    Properties properties = chunk.properties();
    destroyChunkFetcher();
    uploadNextChunkWithOffset(offset, properties);
}

bool GTMHTTPUploadFetcher::chunkFetcherWillRetry(GTMHTTPFetcher& chunk, bool suggestedWillRetry, const Error& error) {
    // A 308 is never retried here; chunkFetcherFinished handles it as a continuation.
    if (error.domain == kGTMHTTPFetcherStatusDomain && error.code == 308) return false;
    auto keep = shared_from_this();
    bool willRetry = suggestedWillRetry;
    RetrySelector sel = retrySelector();
    // The caller's selector and then its block may each override the suggestion, each seeing the
    // previous answer.
    if (delegate_ && sel) willRetry = sel(*this, willRetry, error);
    RetryBlock block = retryBlock();
    if (block) willRetry = block(willRetry, error);
    if (willRetry) {
        // Ask first what the server holds; its 308 tells where to go on.
        std::shared_ptr<URLRequest> request = chunk.mutableRequest();
        request->setValue(fmt::format("bytes */{}", fullUploadLength()), "Content-Range");
        request->setValue("0", "Content-Length");
        chunk.setPostData(Data());
        currentOffset_ = 0;
    }
    return willRetry;
}

// ---- progress and the final report

void GTMHTTPUploadFetcher::progress(std::int64_t bytesSent, std::int64_t totalBytesSent) {
    auto keep = shared_from_this();
    // The total is first-body bytes + chunk start + bytes of this chunk so far. For example, 0 +
    // 400 + 100 gives 500 of an expected 1000.
    std::int64_t total = static_cast<std::int64_t>(initialBodySent_ + currentOffset_) + totalBytesSent;
    std::int64_t expected = static_cast<std::int64_t>(initialBodyLength_ + fullUploadLength());
    SentDataSelector sel = delegateSentDataSel_;
    if (delegate_ && sel) sel(*this, bytesSent, total, expected);
    SentDataBlock block = sentDataBlock_;
    if (block) block(bytesSent, total, expected);
}

void GTMHTTPUploadFetcher::reportProgressManually() { progress(0, 0); }

void GTMHTTPUploadFetcher::invokeFinalCallbacksWithData(const MaybeData& data, const MaybeError& error,
                                                        bool shouldInvalidateLocation) {
    auto keep = shared_from_this();
    // Clearing the location runs locationChangeBlock before the report and stops any further
    // chunks.
    if (shouldInvalidateLocation) setLocationURL(std::nullopt);
    FinishedSelector sel = delegateFinishedSel_;
    if (delegate_ && sel) sel(*this, data, error);
    CompletionBlock block = completionBlock_;
    if (block) block(data, error);
    // The callbacks are released after reporting, so the caller hears the outcome only once.
    locationChangeBlock_ = nullptr;
    releaseCallbacks();
    delegateFinishedSel_ = nullptr;
}

void GTMHTTPUploadFetcher::destroyChunkFetcher() {
    // The fetcher is moved out first, so a reentrant call finds none. Its properties are cleared
    // after it stops.
    std::shared_ptr<GTMHTTPFetcher> chunk = std::move(chunkFetcher_);
    chunkFetcher_.reset();
    if (!chunk) return;
    chunk->stopFetching();
    chunk->setProperties({});
}
