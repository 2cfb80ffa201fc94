#pragma once

// A download: GET of the path (the engine has added "/content"). The body
// goes to the output stream given at creation as it arrives, so a file of
// any size costs no memory; without a stream it is collected as raw bytes
// (the handle's data), within the reply bound of every answer kept in
// memory. A delegate that takes progress reports hears one per piece: bytes
// so far of "Content-Length" (read as 64-bit; 0 when missing), with the
// piece. A failed status reports the body's API "error" object when it has
// one (that body is kept in memory, bounded), else "HTTP error <status>". A
// stream that cannot take the bytes ends the download with its error.

#include "LiveOperationCore.h"
#include "platform/OutputStream.h"

class LiveDownloadOperationCore : public LiveOperationCore {
public:
    LiveDownloadOperationCore(std::string path, std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState,
                              std::shared_ptr<LiveConnectClientCore> liveClient,
                              std::shared_ptr<platform::OutputStream> outputStream = nullptr);

    std::uint64_t contentLength() const { return contentLength_; }
    // The bytes collected (the handle's data); empty for a download into a
    // stream.
    const platform::Data& data() const { return responseData_; }

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;

protected:
    std::optional<platform::URL> requestUrl() override;
    void setRequestContentType(platform::URLRequest&) override {}
    void operationReceivedData(const platform::Data& data) override;
    void operationCompleted() override;
    std::optional<std::uint64_t> responseBound() const override;
    void dismissCurrentRequest() override;

private:
    void closeStream();

    std::shared_ptr<platform::OutputStream> outputStream_;
    // The body goes to the stream (a success status with a stream).
    bool writing_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t contentLength_ = 0;
    bool lengthRead_ = false;
};
