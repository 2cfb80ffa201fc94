/*
 * Streams a download's body into an optional OutputStream. didReceiveResponse decides whether to
 * write, didReceiveData appends each chunk to a buffer and drains it into the stream, and
 * didFinishLoading drains once more and closes before the base class finishes. A write failure
 * cancels the connection and is reported through didFailWithError, which also closes. Progress is
 * reported after every accepted write, and completion calls failure_ or success_ with fileID_ and
 * the expected length.
 */
#include "BoxAPIDataOperation.h"

#include <cerrno>

#include "platform/ErrorValue.h"
#include "platform/ServiceSettings.h"
#include "platform/net/HTTPURLResponse.h"

using namespace platform;

std::shared_ptr<BoxAPIDataOperation> BoxAPIDataOperation::create(URL url, std::string HTTPMethod, Value body,
                                                                 Value queryParams,
                                                                 std::shared_ptr<BoxOAuth2Session> session) {
    return made(new BoxAPIDataOperation(std::move(url), std::move(HTTPMethod), std::move(body),
                                        std::move(queryParams), std::move(session)));
}

void BoxAPIDataOperation::setOutputStream(std::shared_ptr<OutputStream> stream) {
    outputStream_ = std::move(stream);
    // With no stream or a memory stream the reply is capped at the service maximum; other streams
    // get no cap.
    const bool memory = !outputStream_ || outputStream_->isToMemory();
    mutableAPIRequest().setMaximumResponseLength(memory ? std::optional(ServiceSettings::maximumReplyLength())
                                                        : std::nullopt);
}

std::int64_t BoxAPIDataOperation::contentLength() const {
    return HTTPResponse() ? HTTPResponse()->expectedContentLength() : HTTPURLResponse::kUnknownLength;
}

void BoxAPIDataOperation::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    BoxAPIAuthenticatedOperation::didReceiveResponse(connection, response);
    // Runs after the base class, so a refused token or other error found there leaves the body
    // unwritten; a stream already open is reused.
    writing_ = !error() && outputStream_;
    if (writing_ && outputStream_->streamStatus() == StreamStatus::NotOpen) outputStream_->open();
}

void BoxAPIDataOperation::didReceiveData(URLConnection& connection, const Data& data) {
    if (!writing_) return;  // the body of an error answer
    receivedDataBuffer_.insert(receivedDataBuffer_.end(), data.begin(), data.end());
    writeDataToOutputStream(connection);
}

bool BoxAPIDataOperation::writeDataToOutputStream(URLConnection& connection) {
    std::size_t offset = 0;
    // write may take only part of the buffer: with 10000 bytes and 4096 taken at a time, offset
    // goes 4096, 8192, 10000 and progress fires three times.
    while (offset < receivedDataBuffer_.size()) {
        auto written = outputStream_->write(std::span<const std::uint8_t>(receivedDataBuffer_).subspan(offset));
        // A zero-byte write counts as failure, or the loop would never end; its cause is the
        // stream's error, or EIO when it gives none.
        if (!written || *written == 0) {
            Error underlying = written ? outputStream_->streamError().value_or(Error::posix(EIO)) : written.error();
            abortWithError(connection, Error(std::string(BoxSDKErrorDomain), BoxSDKStreamErrorWriteFailed,
                                             Value::dictionary({{std::string(kUnderlyingErrorKey),
                                                                 errorAsValue(underlying)}})));
            return false;
        }
        offset += *written;
        bytesReceived_ += *written;
        performProgressCallback();
    }
    receivedDataBuffer_.clear();
    return true;
}

void BoxAPIDataOperation::didFinishLoading(URLConnection& connection) {
    // A failed final drain was already reported through abortWithError, so the base class is not
    // told of success.
    if (writing_ && !writeDataToOutputStream(connection)) return;
    close();
    BoxAPIAuthenticatedOperation::didFinishLoading(connection);
}

void BoxAPIDataOperation::didFailWithError(URLConnection& connection, const Error& error) {
    close();
    BoxAPIAuthenticatedOperation::didFailWithError(connection, error);
}

void BoxAPIDataOperation::close() {
    writing_ = false;
    receivedDataBuffer_.clear();
    // Streams never opened or already closed are left alone, so close can be called more than
    // once.
    if (outputStream_ && outputStream_->streamStatus() != StreamStatus::NotOpen &&
        outputStream_->streamStatus() != StreamStatus::Closed)
        outputStream_->close();
}

void BoxAPIDataOperation::abortWithError(URLConnection& connection, Error error) {
    close();
    connection.cancel();
    // The failure takes the same path as a network error: close again, then the base class records
    // it.
    didFailWithError(connection, error);
}

void BoxAPIDataOperation::performProgressCallback() {
    // The total is kUnknownLength when no response or length is known.
    if (progress_) progress_(contentLength(), bytesReceived_);
}

void BoxAPIDataOperation::performCompletionCallback() {
    // The response is null when the operation failed before any answer arrived.
    const HTTPURLResponse* response = HTTPResponse() ? &*HTTPResponse() : nullptr;
    if (error()) {
        if (failure_) failure_(APIRequest(), response, *error());
    } else if (success_) {
        success_(fileID_, contentLength());
    }
}
