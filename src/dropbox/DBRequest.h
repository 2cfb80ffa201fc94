#pragma once

// One HTTP request of the Dropbox library over the platform's URL
// connection, reported to its target when it ends.
//
//     auto request = DBRequest::create(signed, weakOwner, [](const auto& r) { ... });
//     request->setResultFilename(destination);   // before the run loop turns
//
// The body stays in memory, or (for a download: resultFilename set and the
// answer 200) is streamed into a temporary file that is checked against the
// expected size and then renamed over the destination. An answer other than
// 200 becomes an error of DBSDKErrorDomain whose code is the status and
// whose user info holds the request's userInfo plus the entries of a JSON
// error body (the service's message under "error").
//
// Safety:
// - The temporary file is made exclusively (0600) in the application's
//   temporary folder; when it cannot be made or written the request ends at
//   once with 1002. The destination is replaced by one rename over a file or
//   link, never by removing what is there: a folder at the destination
//   fails the download and stays. A failed download leaves no temporary
//   file and the destination as it was.
// - Trust: the server's chain must end in one of the library's own roots
//   (rootCertificates()), or in those of the anchors file the
//   "Dropbox"/"AnchorsFile" setting names (it replaces the set). Nothing
//   turns verification off. A refused chain fails with -1202 and logs the
//   SSL line.
// - Transport errors keep only the platform's domain and code (the URL
//   layer's user info holds the signed URL, whose PLAINTEXT signature is a
//   secret). A redirect to another origin is not followed.
// - networkRequestStopped is sent exactly once per request; the target is
//   held weakly and is never called after cancel().
//
// All callbacks come on the run loop of the creating thread; a request is
// used on that thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/net/Certificate.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

// The library's error domain and its own codes (HTTP failures use the
// status as the code).
inline constexpr std::string_view DBSDKErrorDomain = "dropbox.com";
enum DBErrorCode : int {
    DBErrorSizeMismatch = 1000,       // the downloaded file's size differs from the expected size
    DBErrorFileNotFound = 1001,       // an upload's source is missing or unreadable
    DBErrorTemporaryFile = 1002,      // the download's temporary file could not be made or written
    DBErrorIllegalFileType = 1003,    // an upload's source is a folder
    DBErrorInvalidResponse = 1004,    // the body is not of the expected JSON type
    DBErrorNoCredentials = 1005,      // the client's user has no credential store
};

class DBNetworkRequestDelegate {
public:
    virtual ~DBNetworkRequestDelegate() = default;
    virtual void networkRequestStarted() = 0;
    virtual void networkRequestStopped() = 0;
};

class DBRequest : public platform::URLConnectionDelegate, public std::enable_shared_from_this<DBRequest> {
public:
    using Selector = std::function<void(const std::shared_ptr<DBRequest>&)>;

    // The class-wide network-activity slot (weak). The login screen reports
    // its page loads through it too.
    static std::shared_ptr<DBNetworkRequestDelegate> networkRequestDelegate();
    static void setNetworkRequestDelegate(std::weak_ptr<DBNetworkRequestDelegate> delegate);

    // The library's own roots, decoded once per process.
    static const std::vector<platform::Certificate>& rootCertificates();
    // The roots a request trusts: the anchors file of the settings when one
    // is named, else rootCertificates(). An unreadable anchors file trusts
    // nothing.
    static std::vector<platform::Certificate> trustedAnchors();

    // initWithURLRequest:andInformTarget:selector: starts the load at once
    // on the calling thread's run loop and sends networkRequestStarted. The
    // selector is called (with the request) only while the target lives.
    static std::shared_ptr<DBRequest> create(platform::URLRequest request, std::weak_ptr<void> target,
                                             Selector selector);
    ~DBRequest() override;

    // Ends the request: nothing is called back afterwards; a temporary file
    // is removed; networkRequestStopped is sent (once per request).
    void cancel();

    // The body as JSON when it is of the given type; else none, and the
    // error becomes 1004 (none at all when the request already failed).
    std::optional<platform::Value> parseResponseAsType(platform::Value::Type type);
    // "Content-Length" when above 0, else "bytes" of the metadata header,
    // else 0.
    std::int64_t responseBodySize() const;

    const platform::URLRequest& request() const { return request_; }
    const std::optional<platform::HTTPURLResponse>& response() const { return response_; }
    int statusCode() const { return response_ ? response_->statusCode() : 0; }
    const std::optional<platform::Value>& xDropboxMetadataJSON() const { return metadataJSON_; }
    const platform::Data& resultData() const { return resultData_; }
    std::string resultString() const { return {resultData_.begin(), resultData_.end()}; }
    std::optional<platform::Value> resultJSON() const;
    const std::optional<platform::Error>& error() const { return error_; }
    std::int64_t bytesDownloaded() const { return bytesDownloaded_; }
    double downloadProgress() const { return downloadProgress_; }
    double uploadProgress() const { return uploadProgress_; }

    const platform::Value& userInfo() const { return userInfo_; }
    void setUserInfo(platform::Value userInfo) { userInfo_ = std::move(userInfo); }
    const std::optional<std::filesystem::path>& resultFilename() const { return resultFilename_; }
    void setResultFilename(std::optional<std::filesystem::path> path) { resultFilename_ = std::move(path); }
    const std::optional<std::filesystem::path>& tempFilename() const { return tempFilename_; }
    const std::optional<std::filesystem::path>& sourcePath() const { return sourcePath_; }
    void setSourcePath(std::optional<std::filesystem::path> path) { sourcePath_ = std::move(path); }
    void setFailureSelector(Selector selector) { failureSelector_ = std::move(selector); }
    void setDownloadProgressSelector(Selector selector) { downloadProgressSelector_ = std::move(selector); }
    void setUploadProgressSelector(Selector selector) { uploadProgressSelector_ = std::move(selector); }
    // True once the request has ended (any of the four ways).
    bool isFinished() const { return stopped_; }

    // URLConnectionDelegate.
    std::optional<platform::URLRequest> willSendRequest(platform::URLConnection& connection,
                                                        platform::URLRequest proposal,
                                                        const platform::HTTPURLResponse& redirectResponse) override;
    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didSendBodyData(platform::URLConnection& connection, std::int64_t bytesWritten,
                         std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    std::shared_ptr<platform::BodyStream> needNewBodyStream(platform::URLConnection& connection,
                                                            const platform::URLRequest& request) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

private:
    DBRequest(platform::URLRequest request, std::weak_ptr<void> target, Selector selector);
    void start();
    void setError(platform::Error error);
    platform::Error errorWithCode(std::string domain, std::int64_t code) const;
    void removeTemporaryFile(std::string_view failureLine);
    void closeTemporaryFile();
    void finishTemporaryFile();
    void informTarget();
    void sendStopped();

    platform::URLRequest request_;
    std::weak_ptr<void> target_;
    Selector selector_;
    Selector failureSelector_;
    Selector downloadProgressSelector_;
    Selector uploadProgressSelector_;
    std::shared_ptr<platform::URLConnection> connection_;
    platform::Value userInfo_ = platform::Value::dictionary();
    std::optional<std::filesystem::path> sourcePath_;
    std::optional<platform::HTTPURLResponse> response_;
    std::optional<platform::Value> metadataJSON_;
    std::optional<std::filesystem::path> resultFilename_;
    std::optional<std::filesystem::path> tempFilename_;
    int tempFd_ = -1;
    platform::Data resultData_;
    std::int64_t bytesDownloaded_ = 0;
    double downloadProgress_ = 0;
    double uploadProgress_ = 0;
    std::optional<platform::Error> error_;
    bool stopped_ = false;
};
