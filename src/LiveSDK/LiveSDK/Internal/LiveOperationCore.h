#pragma once

// One REST request to the API: waits for the engine's refresh rule, builds
// the URL, headers and body, runs one URL connection, reads the JSON reply
// and tells the operation's delegate once (success, failure or cancel).
//
// - The bearer token goes only to https URLs on the API host: a full URL
//   elsewhere is sent without it. It is left out too when the session
//   expires within 3 seconds.
// - Replies: a parse error or an "error" object in the body (code 5 with
//   that object) wins over the HTTP status; a status outside 2xx otherwise
//   fails with code 5 "request_failed" "HTTP error <status>".
// - Cancelling reports code 4 "request_canceled" once and stops the
//   connection; nothing is sent after a cancel.
// - A reply is read into memory only up to ServiceSettings'
//   maximumReplyLength: a reply announced or grown beyond it ends the
//   operation with NSURLErrorDomain -1103 and the connection stops.
// - A body stream whose length is known (a file) is read as it is sent
//   (the same request, with its Content-Length); one of unknown length is
//   read whole first.
//
// The core and its public LiveOperation keep each other alive until the
// delegate has been told; after that only the application's references
// keep the handle.

#include <memory>
#include <optional>
#include <string>

#include "LiveSDK/LiveAuthDelegate.h"
#include "LiveSDK/LiveOperationDelegate.h"
#include "StreamReader.h"
#include "UrlHelper.h"
#include "platform/InputStream.h"
#include "platform/net/URLConnection.h"

class LiveConnectClientCore;
class LiveOperation;

class LiveOperationCore : public LiveAuthDelegate,
                          public StreamReaderDelegate,
                          public platform::URLConnectionDelegate,
                          public std::enable_shared_from_this<LiveOperationCore> {
public:
    LiveOperationCore(std::string method, std::string path, std::optional<platform::Data> requestBody,
                      std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState,
                      std::shared_ptr<LiveConnectClientCore> liveClient);
    LiveOperationCore(std::string method, std::string path, std::shared_ptr<platform::InputStream> inputStream,
                      std::weak_ptr<LiveOperationDelegate> delegate, platform::Value userState,
                      std::shared_ptr<LiveConnectClientCore> liveClient);
    ~LiveOperationCore() override;

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    const platform::Value& userState() const { return userState_; }
    std::weak_ptr<LiveOperationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<LiveOperationDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<std::string>& rawResult() const { return rawResult_; }
    const std::optional<platform::Value>& result() const { return result_; }
    bool completed() const { return completed_; }
    const platform::Data& responseData() const { return responseData_; }
    const std::shared_ptr<platform::URLConnection>& connection() const { return connection_; }

    // The handle (LiveOperation ties itself to the core).
    std::shared_ptr<LiveOperation> publicOperation() const { return publicOperation_; }
    void setPublicOperation(std::shared_ptr<LiveOperation> operation) { publicOperation_ = std::move(operation); }

    void execute();
    void cancel();

    // The engine's answer to the refresh rule.
    void authCompleted(LiveConnectSessionStatus status, const std::shared_ptr<LiveConnectSession>& session,
                       const platform::Value& userState) override;

    void streamReadingCompleted(const platform::Data& data) override;
    void streamReadingFailed(const platform::Error& error) override;

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didSendBodyData(platform::URLConnection& connection, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                         std::int64_t totalBytesExpectedToWrite) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

protected:
    void sendRequest();
    virtual std::optional<platform::URL> requestUrl();
    virtual void setRequestContentType(platform::URLRequest& request);
    void readInputStream();
    virtual void operationCompleted();
    void operationFailed(const platform::Error& error);
    virtual void operationReceivedData(const platform::Data& data);
    // The bound the request gives the response's body (none: no bound).
    virtual std::optional<std::uint64_t> responseBound() const;
    // Keeps bytes of the reply in memory, within the bound; a reply beyond
    // it ends the operation. Answers false then.
    bool collect(const platform::Data& data);
    virtual void operationSentData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpected) {}
    virtual void dismissCurrentRequest();
    // Tells the delegate of success and lets go of the handle.
    void succeed();

    bool completed_ = false;
    std::string method_;
    std::string path_;
    std::optional<platform::Data> requestBody_;
    std::weak_ptr<LiveOperationDelegate> delegate_;
    platform::Value userState_;
    std::shared_ptr<LiveConnectClientCore> liveClient_;
    std::shared_ptr<platform::InputStream> inputStream_;
    std::shared_ptr<StreamReader> streamReader_;
    std::shared_ptr<LiveOperation> publicOperation_;
    std::optional<std::string> rawResult_;
    std::optional<platform::Value> result_;
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<platform::HTTPURLResponse> httpResponse_;
    platform::Data responseData_;
    std::optional<platform::Error> httpError_;
};
