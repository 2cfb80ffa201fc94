#pragma once

// A download: the body of a GET streamed into an output stream as it
// arrives, never held whole in memory.
//
// The output stream (a memory stream unless the caller sets another) is
// opened when a successful answer begins, and only then: an answer that is
// an error (a status outside 200 to 299, 202, a refused token) writes
// nothing, so an error page never lands in the file or thumbnail being
// fetched, and a stream the caller opened on an existing file is not touched
// by a failure. Each received piece is written at once; every byte is in the
// stream, and the stream is closed, before the success block runs. A write
// that fails stops the download with 30000 (the stream's error as the
// underlying error). The progress block runs after every write.
//
// Blocks, on the network thread: success (file id, the length the answer
// announced or -1), or failure (request, response, error).

#include <cstdint>
#include <memory>
#include <string>

#include "BoxAPIAuthenticatedOperation.h"
#include "BoxSDKConstants.h"
#include "platform/OutputStream.h"

class BoxAPIDataOperation : public BoxAPIAuthenticatedOperation {
public:
    static std::shared_ptr<BoxAPIDataOperation> create(platform::URL url, std::string HTTPMethod, platform::Value body,
                                                       platform::Value queryParams,
                                                       std::shared_ptr<BoxOAuth2Session> session);

    const BoxDownloadSuccessBlock& successBlock() const { return success_; }
    void setSuccessBlock(BoxDownloadSuccessBlock block) { success_ = std::move(block); }
    const BoxDownloadFailureBlock& failureBlock() const { return failure_; }
    void setFailureBlock(BoxDownloadFailureBlock block) { failure_ = std::move(block); }
    const BoxDownloadProgressBlock& progressBlock() const { return progress_; }
    void setProgressBlock(BoxDownloadProgressBlock block) { progress_ = std::move(block); }

    const std::string& fileID() const { return fileID_; }
    void setFileID(std::string fileID) { fileID_ = std::move(fileID); }
    // Set it before the operation is enqueued; from then on it belongs to
    // the network thread. A memory stream takes at most the reply bound of
    // the service settings (a longer body fails with NSURLErrorDomain
    // -1103); a file stream takes a body of any length.
    const std::shared_ptr<platform::OutputStream>& outputStream() const { return outputStream_; }
    void setOutputStream(std::shared_ptr<platform::OutputStream> stream);

    std::uint64_t bytesReceived() const { return bytesReceived_; }
    // The length the answer announced; -1 when unknown.
    std::int64_t contentLength() const;

protected:
    using BoxAPIAuthenticatedOperation::BoxAPIAuthenticatedOperation;

    std::optional<platform::Data> encodeBody(const platform::Value&) override { return std::nullopt; }
    void performCompletionCallback() override;
    void performProgressCallback();

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

    // Writes what the buffer holds; false after a failed write (the
    // operation has then been aborted).
    bool writeDataToOutputStream(platform::URLConnection& connection);
    void close();
    void abortWithError(platform::URLConnection& connection, platform::Error error);

private:
    BoxDownloadSuccessBlock success_;
    BoxDownloadFailureBlock failure_;
    BoxDownloadProgressBlock progress_;
    std::string fileID_;
    std::shared_ptr<platform::OutputStream> outputStream_ = platform::OutputStream::toMemory();
    platform::Data receivedDataBuffer_;
    bool writing_ = false;  // the answer is a success: its body goes to the stream
    std::uint64_t bytesReceived_ = 0;
};
