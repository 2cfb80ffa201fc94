/*
 * Sends a GET for the path and either writes the body to an optional output stream or collects it
 * in memory, reporting progress to a download delegate piece by piece. didReceiveResponse decides
 * whether this response goes to the stream, operationReceivedData writes or collects each piece
 * and reports it, and operationCompleted closes the stream and reports success or the right
 * failure. dismissCurrentRequest closes the stream before the base class stops the connection.
 */
#include "LiveDownloadOperationCore.h"

#include <cerrno>
#include <charconv>

#include "LiveApiHelper.h"
#include "LiveSDK/LiveOperation.h"
#include "platform/Text.h"

using namespace platform;

LiveDownloadOperationCore::LiveDownloadOperationCore(std::string path, std::weak_ptr<LiveOperationDelegate> delegate,
                                                     Value userState, std::shared_ptr<LiveConnectClientCore> liveClient,
                                                     std::shared_ptr<OutputStream> outputStream)
    : LiveOperationCore("GET", std::move(path), std::nullopt, std::move(delegate), std::move(userState),
                        std::move(liveClient)),
      outputStream_(std::move(outputStream)) {}

std::optional<URL> LiveDownloadOperationCore::requestUrl() { return LiveApiHelper::buildAPIUrl(path_); }

std::optional<std::uint64_t> LiveDownloadOperationCore::responseBound() const {
    // A body that goes to a stream may be of any length.
    return outputStream_ ? std::nullopt : LiveOperationCore::responseBound();
}

void LiveDownloadOperationCore::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    LiveOperationCore::didReceiveResponse(connection, response);
    // The counters and collected bytes are reset on each response, so a second response does not
    // add to the first one's counts.
    received_ = 0;
    responseData_.clear();
    // An error status never goes to the stream; its body is collected instead so
    // operationCompleted can parse it for an API error.
    writing_ = outputStream_ && !httpError_;
    if (writing_ && outputStream_->streamStatus() == StreamStatus::NotOpen) outputStream_->open();
}

void LiveDownloadOperationCore::operationReceivedData(const Data& data) {
    if (completed_) return;
    if (writing_) {
        auto written = outputStream_->write(std::span<const std::uint8_t>(data));
        if (!written || *written != data.size()) {
            // A short write takes the stream's own error, or EIO when the stream has none; a write
            // that failed outright takes the write's error.
            Error error = written ? outputStream_->streamError().value_or(Error::posix(EIO)) : written.error();
            // Keeps this core alive through the delegate callback and the dismissal, since the
            // delegate may drop the last handle.
            auto self = shared_from_this();
            closeStream();
            operationFailed(error);
            dismissCurrentRequest();
            return;
        }
    } else if (!collect(data)) {
        return;
    }
    received_ += data.size();
    auto delegate = std::dynamic_pointer_cast<LiveDownloadOperationDelegate>(delegate_.lock());
    if (!delegate || !publicOperation_) return;
    // Content-Length is read once, on the first piece. After trimming, "1024" gives 1024, while
    // "12ab" stops before the end and leaves the total at 0.
    if (!lengthRead_ && httpResponse_) {
        lengthRead_ = true;
        if (auto header = httpResponse_->valueForHTTPHeaderField("Content-Length")) {
            const std::string_view text = trimASCIIWhitespace(*header);
            std::uint64_t length = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (ec == std::errc() && end == text.data() + text.size()) contentLength_ = length;
        }
    }
    auto operation = publicOperation_;
    delegate->liveDownloadOperationProgressed(LiveOperationProgress(received_, contentLength_), data, *operation);
}

void LiveDownloadOperationCore::operationCompleted() {
    if (completed_) return;
    if (httpError_) {
        auto parsed = LiveApiHelper::parseApiResponse(responseData_);
        // A JSON parse error means the body held no API error object, so the HTTP status error is
        // reported instead.
        const bool apiError = parsed.error && parsed.error->domain != "MSJSONParserErrorDomain";
        operationFailed(apiError ? *parsed.error : *httpError_);
        return;
    }
    if (writing_) {
        closeStream();
        // Closing may bring up a stream error, which fails the download instead of letting it
        // succeed.
        if (auto failure = outputStream_->streamError()) {
            operationFailed(*failure);
            return;
        }
    }
    succeed();
}

void LiveDownloadOperationCore::dismissCurrentRequest() {
    closeStream();
    LiveOperationCore::dismissCurrentRequest();
}

void LiveDownloadOperationCore::closeStream() {
    // Only a stream that is open and not yet closed gets closed, so this can run both after a
    // failure and again on dismissal.
    writing_ = false;
    if (outputStream_ && outputStream_->streamStatus() != StreamStatus::NotOpen &&
        outputStream_->streamStatus() != StreamStatus::Closed)
        outputStream_->close();
}
