/*
 * Uploads bytes or a stream with PUT after first finding where to send them. After the refresh,
 * authCompleted calls queryUploadLocation. A full URL is used as the upload path at once;
 * otherwise a nested GET operation, with this core as its delegate, asks the path for
 * "upload_location". Its outcome comes back through liveOperationSucceeded or liveOperationFailed,
 * which send the PUT or fail the upload. requestUrl then builds the target from the location, the
 * file name, the overwrite choice and the path's own query.
 */
#include "LiveUploadOperationCore.h"

#include "LiveApiHelper.h"
#include "LiveConnectClientCore.h"
#include "StringHelper.h"
#include "UrlHelper.h"
#include "LiveSDK/LiveOperation.h"

using namespace platform;

namespace {
// Maps the overwrite option to its query value; a value outside the three cases falls back to
// "false".
const char* overwriteValue(LiveUploadOverwriteOption option) {
    switch (option) {
        case LiveUploadOverwriteOption::Overwrite: return "true";
        case LiveUploadOverwriteOption::DoNotOverwrite: return "false";
        case LiveUploadOverwriteOption::Rename: return "choosenewname";
    }
    return "false";
}
}  // namespace

LiveUploadOperationCore::LiveUploadOperationCore(std::string path, std::string fileName, Data data,
                                                 LiveUploadOverwriteOption overwrite,
                                                 std::weak_ptr<LiveOperationDelegate> delegate, Value userState,
                                                 std::shared_ptr<LiveConnectClientCore> liveClient)
    : LiveOperationCore("PUT", std::move(path), std::optional<Data>(std::move(data)), std::move(delegate),
                        std::move(userState), std::move(liveClient)),
      fileName_(std::move(fileName)),
      overwrite_(overwrite) {}

LiveUploadOperationCore::LiveUploadOperationCore(std::string path, std::string fileName,
                                                 std::shared_ptr<InputStream> stream,
                                                 LiveUploadOverwriteOption overwrite,
                                                 std::weak_ptr<LiveOperationDelegate> delegate, Value userState,
                                                 std::shared_ptr<LiveConnectClientCore> liveClient)
    : LiveOperationCore("PUT", std::move(path), std::move(stream), std::move(delegate), std::move(userState),
                        std::move(liveClient)),
      fileName_(std::move(fileName)),
      overwrite_(overwrite) {}

LiveUploadOperationCore::~LiveUploadOperationCore() = default;

void LiveUploadOperationCore::authCompleted(LiveConnectSessionStatus, const std::shared_ptr<LiveConnectSession>&,
                                            const Value&) {
    // Overrides the base, which would send at once, because the upload must first know its
    // location.
    queryUploadLocation();
}

void LiveUploadOperationCore::queryUploadLocation() {
    // A cancel that comes before the refresh ends stops the upload here, before any query is sent.
    if (completed_) return;
    if (UrlHelper::isFullUrl(path_)) {
        uploadPath_ = path_;
        sendRequest();
        return;
    }
    // The nested operation is kept so dismissal can cancel it; its userState marks it as the
    // location query.
    queryUploadLocationOp_ = liveClient_->sendRequest("GET", path_, std::nullopt,
                                                      std::dynamic_pointer_cast<LiveOperationDelegate>(shared_from_this()),
                                                      Value("QUERY_UPLOAD_LOCATION"));
}

void LiveUploadOperationCore::liveOperationSucceeded(LiveOperation& operation) {
    queryUploadLocationOp_.reset();
    // A missing result, a missing field or a field that is not a string all leave the upload path
    // empty, which fails the upload.
    const Value* location = operation.result() ? operation.result()->get("upload_location") : nullptr;
    uploadPath_ = location != nullptr && location->isString() ? location->asString() : std::string();
    if (StringHelper::isNullOrEmpty(uploadPath_)) {
        operationFailed(LiveApiHelper::createAPIError("request_failed", "Failed to query upload location."));
        return;
    }
    sendRequest();
}

void LiveUploadOperationCore::liveOperationFailed(const Error& error, LiveOperation&) {
    queryUploadLocationOp_.reset();
    operationFailed(error);
}

std::optional<URL> LiveUploadOperationCore::requestUrl() {
    UrlHelper::Parameters parameters{{"suppress_response_codes", "true"}};
    std::string text = uploadPath_;
    // For a path that isFilePath accepts, the location is used as given. Otherwise the file name
    // is appended with a slash: location "folder" and name "a.txt" give "folder/a.txt". A location
    // that ends in '/' or holds '?' gets no slash.
    if (!LiveApiHelper::isFilePath(path_)) {
        if (!text.empty() && !text.ends_with('/') && text.find('?') == std::string::npos) text += '/';
        text += UrlHelper::escapeComponent(fileName_);
        parameters.emplace_back("overwrite", overwriteValue(overwrite_));
    }
    // The query of the original path is carried onto the upload URL.
    text = UrlHelper::appendQueryString(UrlHelper::getQueryString(path_), text);
    return LiveApiHelper::buildAPIUrl(text, parameters);
}

void LiveUploadOperationCore::operationSentData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpected) {
    // No progress is reported after completion or once the handle is gone.
    if (completed_ || !publicOperation_) return;
    auto delegate = std::dynamic_pointer_cast<LiveUploadOperationDelegate>(delegate_.lock());
    if (!delegate) return;
    auto operation = publicOperation_;
    delegate->liveUploadOperationProgressed(
        LiveOperationProgress(static_cast<std::uint64_t>(std::max<std::int64_t>(0, totalBytesWritten)),
                              static_cast<std::uint64_t>(std::max<std::int64_t>(0, totalBytesExpected))),
        *operation);
}

void LiveUploadOperationCore::dismissCurrentRequest() {
    // The query is moved out first, so a callback from its cancel finds no query to cancel again.
    if (queryUploadLocationOp_) {
        auto query = std::move(queryUploadLocationOp_);
        queryUploadLocationOp_.reset();
        query->cancel();
    }
    LiveOperationCore::dismissCurrentRequest();
}
