#pragma once

// GTMHTTPUploadFetcher sends a large body with the resumable upload
// protocol. A first request announces the upload (its own body is the
// metadata); the server answers with the upload URL in "Location"; the body
// then goes there by PUT in chunks of chunkSize bytes, each on a fetcher of
// its own. A 308 answer means "incomplete": its "Range" says how much the
// server holds and the next chunk starts there. A chunk that fails and is
// retried becomes a status query first, so the upload always continues
// from what the server really has. The upload can be paused, resumed, and
// restarted later from a saved upload URL. To the caller it is one fetch
// with one final report.
//
// Rules it keeps beyond the protocol:
// - "Location" (of the first answer or of a 308) is resolved against the
//   request it answers, must be http or https, and never turns https into
//   http; anything else ends the upload with an error.
// - A body file that cannot be read (or is shorter than announced) ends the
//   upload with the read error, keeping the upload URL for a restart; no
//   chunk goes out lacking the bytes its headers announce.
// - A first request that fails with a status of 300 or more is reported
//   once, to the selector or the block; while its retry is pending nothing
//   is reported.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "GTMHTTPFetcher.h"
#include "platform/FileHandle.h"
#include "platform/URL.h"

class GTMHTTPFetcherService;

class GTMHTTPUploadFetcher : public GTMHTTPFetcher {
public:
    using LocationChangeBlock = std::function<void(const std::optional<platform::URL>& location)>;
    // The offset that asks the server what it holds instead of sending bytes.
    static constexpr std::uint64_t kQueryOffset = ~std::uint64_t(0);
    // How far the tail beyond a chunk may reach and still go with it.
    static constexpr std::uint64_t kTailAllowance = 2500;

    // ---- creation
    static std::shared_ptr<GTMHTTPUploadFetcher> uploadFetcherWithRequest(
        const URLRequest& request, Data uploadData, std::string uploadMIMEType, std::uint64_t chunkSize,
        const std::shared_ptr<GTMHTTPFetcherService>& fetcherService);
    static std::shared_ptr<GTMHTTPUploadFetcher> uploadFetcherWithRequest(
        const URLRequest& request, std::shared_ptr<platform::FileHandle> uploadFileHandle, std::string uploadMIMEType,
        std::uint64_t chunkSize, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService);
    // Restarts an upload from the upload URL saved from an earlier run: no
    // first request, a status query to begin with.
    static std::shared_ptr<GTMHTTPUploadFetcher> uploadFetcherWithLocation(
        const platform::URL& location, std::shared_ptr<platform::FileHandle> uploadFileHandle,
        std::string uploadMIMEType, std::uint64_t chunkSize, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService);
    // Made by the service (with its settings) when one is given.
    static std::shared_ptr<GTMHTTPUploadFetcher> uploadFetcherWithRequest(
        const std::optional<URLRequest>& request, const std::shared_ptr<GTMHTTPFetcherService>& fetcherService);
    // The class's creator, for GTMHTTPFetcherService::fetcherWithRequest.
    static std::shared_ptr<GTMHTTPFetcher> fetcherWithRequest(const std::optional<URLRequest>& request);

    // Stores the five values; announces the body's length and type on the
    // first request ("X-Upload-Content-Length", "X-Upload-Content-Type").
    void setLocationURL(const std::optional<platform::URL>& location, std::optional<Data> uploadData,
                        std::shared_ptr<platform::FileHandle> uploadFileHandle, std::string uploadMIMEType,
                        std::uint64_t chunkSize);

    // ---- operations
    bool beginFetchWithDelegate(Delegate delegate, FinishedSelector finishedSelector) override;
    bool beginFetchWithCompletionHandler(CompletionBlock handler) override;
    // Abandons the running chunk; resumeFetching asks the server what it
    // holds and goes on from there.
    void pauseFetching();
    void resumeFetching();
    bool isPaused() const { return isPaused_; }
    void stopFetching() override;

    // The body's length: the data's, or the file's (measured once).
    std::uint64_t fullUploadLength();
    // A range of the body; none when the file cannot be read.
    std::optional<Data> uploadSubdataWithOffset(std::uint64_t offset, std::uint64_t length);
    // The chunk fetcher while one runs, else this fetcher.
    std::shared_ptr<GTMHTTPFetcher> activeFetcher();

    // The last chunk answer's, once there is one.
    std::optional<platform::HTTPHeaderFields> responseHeaders() const override;
    int statusCode() const override;
    SentDataSelector sentDataSelector() const override;
    void setSentDataSelector(SentDataSelector selector) override { delegateSentDataSel_ = std::move(selector); }

    // ---- properties
    const std::optional<platform::URL>& locationURL() const { return locationURL_; }
    // Calls the location-change block when the URL changes.
    void setLocationURL(const std::optional<platform::URL>& location);
    const LocationChangeBlock& locationChangeBlock() const { return locationChangeBlock_; }
    void setLocationChangeBlock(LocationChangeBlock block) { locationChangeBlock_ = std::move(block); }
    const std::optional<Data>& uploadData() const { return uploadData_; }
    const std::shared_ptr<platform::FileHandle>& uploadFileHandle() const { return uploadFileHandle_; }
    const std::string& uploadMIMEType() const { return uploadMIMEType_; }
    std::uint64_t chunkSize() const { return chunkSize_; }
    std::uint64_t currentOffset() const { return currentOffset_; }
    const std::shared_ptr<GTMHTTPFetcher>& chunkFetcher() const { return chunkFetcher_; }
    bool isRestartedUpload() const { return isRestartedUpload_; }

    // ---- the first request's connection
    void didSendBodyData(platform::URLConnection& connection, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                         std::int64_t totalBytesExpectedToWrite) override;
    void didFinishLoading(platform::URLConnection& connection) override;

protected:
    friend class GTMHTTPFetcher;
    explicit GTMHTTPUploadFetcher(const std::optional<URLRequest>& request) : GTMHTTPFetcher(request) {}

    bool shouldReleaseCallbacksUponCompletion() const override { return false; }
    void invokeFetchCallbacksWithData(const MaybeData& data, const MaybeError& error) override;
    void retryFetch() override;

private:
    void uploadNextChunkWithOffset(std::uint64_t offset);
    void uploadNextChunkWithOffset(std::uint64_t offset, const Properties& properties);
    void chunkFetcherFinished(GTMHTTPFetcher& chunkFetcher, const MaybeData& data, const MaybeError& error);
    void handleResumeIncompleteStatusForChunkFetcher(GTMHTTPFetcher& chunkFetcher);
    bool chunkFetcherWillRetry(GTMHTTPFetcher& chunkFetcher, bool suggestedWillRetry, const Error& error);
    void progress(std::int64_t bytesSent, std::int64_t totalBytesSent);
    void reportProgressManually();
    void invokeFinalCallbacksWithData(const MaybeData& data, const MaybeError& error, bool shouldInvalidateLocation);
    void destroyChunkFetcher();
    // The location an answer names, resolved and checked.
    platform::Expected<platform::URL> checkedLocation(std::string_view text, const platform::URL& base) const;

    std::shared_ptr<GTMHTTPFetcher> chunkFetcher_;
    FinishedSelector delegateFinishedSel_;
    SentDataSelector delegateSentDataSel_;
    bool needsManualProgress_ = false;
    std::uint64_t initialBodyLength_ = 0;
    std::uint64_t initialBodySent_ = 0;
    std::optional<platform::URL> locationURL_;
    LocationChangeBlock locationChangeBlock_;
    std::optional<Data> uploadData_;
    std::shared_ptr<platform::FileHandle> uploadFileHandle_;
    std::int64_t uploadFileHandleLength_ = -1;
    std::string uploadMIMEType_;
    std::uint64_t chunkSize_ = 0;
    bool isPaused_ = false;
    bool isRestartedUpload_ = false;
    std::uint64_t currentOffset_ = 0;
    std::optional<platform::HTTPHeaderFields> chunkResponseHeaders_;
    int chunkStatusCode_ = -1;
    // The superclass's own report of the first request is held back while
    // the upload decides what to report.
    bool holdingFirstReport_ = false;
    // A chunk fetcher is being started (a failure to begin reports -3).
    bool startingChunk_ = false;
};
