#pragma once

// An upload: asks the folder for its "upload_location" (a GET through the
// engine), then PUTs the bytes (data, or a stream read whole first) to
// that location followed by the file name, with "overwrite" = "true",
// "false" or "choosenewname". A path that is a full URL is the upload
// location itself; a "file." path is a file whose contents are replaced
// (no name, no "overwrite").
//
// The file name is escaped as one path segment: "a/b" cannot reach another
// folder and "x?overwrite=true" cannot change the caller's option. Progress
// reports follow the body as it is sent.

#include "LiveOperationCore.h"
#include "LiveSDK/LiveConstants.h"

class LiveUploadOperationCore : public LiveOperationCore, public LiveOperationDelegate {
public:
    LiveUploadOperationCore(std::string path, std::string fileName, platform::Data data,
                            LiveUploadOverwriteOption overwrite, std::weak_ptr<LiveOperationDelegate> delegate,
                            platform::Value userState, std::shared_ptr<LiveConnectClientCore> liveClient);
    LiveUploadOperationCore(std::string path, std::string fileName, std::shared_ptr<platform::InputStream> stream,
                            LiveUploadOverwriteOption overwrite, std::weak_ptr<LiveOperationDelegate> delegate,
                            platform::Value userState, std::shared_ptr<LiveConnectClientCore> liveClient);
    ~LiveUploadOperationCore() override;

    const std::string& fileName() const { return fileName_; }
    const std::string& uploadPath() const { return uploadPath_; }

    void authCompleted(LiveConnectSessionStatus status, const std::shared_ptr<LiveConnectSession>& session,
                       const platform::Value& userState) override;

    // The location query's results.
    void liveOperationSucceeded(LiveOperation& operation) override;
    void liveOperationFailed(const platform::Error& error, LiveOperation& operation) override;

protected:
    void queryUploadLocation();
    std::optional<platform::URL> requestUrl() override;
    void setRequestContentType(platform::URLRequest&) override {}
    void operationSentData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpected) override;
    void dismissCurrentRequest() override;

private:
    std::string fileName_;
    std::shared_ptr<LiveOperation> queryUploadLocationOp_;
    std::string uploadPath_;
    LiveUploadOverwriteOption overwrite_;
};
