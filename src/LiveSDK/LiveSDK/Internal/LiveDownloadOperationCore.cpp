#include "LiveDownloadOperationCore.h"

#include <charconv>

#include "LiveApiHelper.h"
#include "LiveSDK/LiveOperation.h"
#include "platform/Text.h"

using namespace platform;

LiveDownloadOperationCore::LiveDownloadOperationCore(std::string path, std::weak_ptr<LiveOperationDelegate> delegate,
                                                     Value userState, std::shared_ptr<LiveConnectClientCore> liveClient)
    : LiveOperationCore("GET", std::move(path), std::nullopt, std::move(delegate), std::move(userState),
                        std::move(liveClient)) {}

std::optional<URL> LiveDownloadOperationCore::requestUrl() { return LiveApiHelper::buildAPIUrl(path_); }

void LiveDownloadOperationCore::operationReceivedData(const Data& data) {
    LiveOperationCore::operationReceivedData(data);
    if (completed_) return;
    auto delegate = std::dynamic_pointer_cast<LiveDownloadOperationDelegate>(delegate_.lock());
    if (!delegate || !publicOperation_) return;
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
    delegate->liveDownloadOperationProgressed(LiveOperationProgress(responseData_.size(), contentLength_), data,
                                              *operation);
}

void LiveDownloadOperationCore::operationCompleted() {
    if (completed_) return;
    if (httpError_) {
        auto parsed = LiveApiHelper::parseApiResponse(responseData_);
        const bool apiError = parsed.error && parsed.error->domain != "MSJSONParserErrorDomain";
        operationFailed(apiError ? *parsed.error : *httpError_);
        return;
    }
    succeed();
}
