#pragma once

// A download: GET of the path (the engine has added "/content"), the body
// collected as raw bytes. A delegate that takes progress reports hears one
// per piece: bytes so far of "Content-Length" (read as 64-bit; 0 when
// missing), with the piece. A failed status reports the body's API "error"
// object when it has one, else "HTTP error <status>".

#include "LiveOperationCore.h"

class LiveDownloadOperationCore : public LiveOperationCore {
public:
    LiveDownloadOperationCore(std::string path, std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState,
                              std::shared_ptr<LiveConnectClientCore> liveClient);

    std::uint64_t contentLength() const { return contentLength_; }
    // The bytes collected (the handle's data).
    const platform::Data& data() const { return responseData_; }

protected:
    std::optional<platform::URL> requestUrl() override;
    void setRequestContentType(platform::URLRequest&) override {}
    void operationReceivedData(const platform::Data& data) override;
    void operationCompleted() override;

private:
    std::uint64_t contentLength_ = 0;
    bool lengthRead_ = false;
};
