/*
 * Runs one API request, from the refresh rule to a single delegate callback. execute asks the
 * engine's refresh rule, whose authCompleted calls sendRequest. sendRequest either reads a stream
 * of unknown length first, coming back through streamReadingCompleted, or builds the request and
 * opens a connection with this core as its delegate. Connection callbacks feed didReceiveResponse,
 * operationReceivedData and operationCompleted, and each outcome ends in succeed or
 * operationFailed, which set completed_ and let go of the public handle.
 */
#include "LiveOperationCore.h"

#include <fmt/format.h>

#include "LiveApiHelper.h"
#include "LiveAuthHelper.h"
#include "LiveConnectClientCore.h"
#include "LiveConnectionHelper.h"
#include "LiveSDK/LiveConstants.h"
#include "LiveSDK/LiveOperation.h"
#include "platform/ServiceSettings.h"
#include "platform/net/URLError.h"

using namespace platform;

LiveOperationCore::LiveOperationCore(std::string method, std::string path, std::optional<Data> requestBody,
                                     std::weak_ptr<LiveOperationDelegate> delegate, Value userState,
                                     std::shared_ptr<LiveConnectClientCore> liveClient)
    : method_(std::move(method)),
      path_(std::move(path)),
      requestBody_(std::move(requestBody)),
      delegate_(std::move(delegate)),
      userState_(std::move(userState)),
      liveClient_(std::move(liveClient)) {}

LiveOperationCore::LiveOperationCore(std::string method, std::string path, std::shared_ptr<InputStream> inputStream,
                                     std::weak_ptr<LiveOperationDelegate> delegate, Value userState,
                                     std::shared_ptr<LiveConnectClientCore> liveClient)
    : method_(std::move(method)),
      path_(std::move(path)),
      delegate_(std::move(delegate)),
      userState_(std::move(userState)),
      liveClient_(std::move(liveClient)),
      inputStream_(std::move(inputStream)) {}

// Stops a connection or stream read that is still running when the last owner lets go of the core.
LiveOperationCore::~LiveOperationCore() {
    if (connection_) connection_->cancel();
    if (streamReader_) streamReader_->cleanup();
}

// The core is passed weakly, so the engine's refresh does not keep a released core alive.
void LiveOperationCore::execute() { liveClient_->refreshSession(weak_from_this(), Value()); }

void LiveOperationCore::authCompleted(LiveConnectSessionStatus, const std::shared_ptr<LiveConnectSession>&,
                                      const Value&) {
    sendRequest();
}

void LiveOperationCore::sendRequest() {
    // A cancel or failure that comes before the refresh ends makes this do nothing, so nothing is
    // sent after it.
    if (completed_) return;
    // A stream of known length (a file) goes to the connection as it is and
    // is read as it is sent, so an upload of any size costs little memory;
    // only a stream that cannot tell its length is read whole first.
    std::optional<std::uint64_t> streamLength = inputStream_ && !requestBody_ ? inputStream_->size() : std::nullopt;
    if (inputStream_ && !requestBody_ && !streamLength) {
        readInputStream();
        return;
    }
    auto url = requestUrl();
    if (!url) {
        operationFailed(Error::withDescription(std::string(kURLErrorDomain), -1000, "bad URL"));
        return;
    }
    URLRequest request(*url, URLRequestCachePolicy::ReloadIgnoringLocalCacheData, LiveAuthHelper::kRequestTimeout);
    request.setHTTPMethod(method_);
    const auto& session = liveClient_->session();
    // The token is added only for a valid session and an API URL; any other URL goes out without
    // it.
    if (LiveAuthHelper::isSessionValid(session) && LiveApiHelper::isApiUrl(*url))
        request.setValue(fmt::format("bearer {}", session->accessToken()), "Authorization");
    request.setValue(LiveApiHelper::getXHTTPLiveLibraryHeaderValue(), "X-HTTP-Live-Library");
    // The bound lets the connection stop a reply announced beyond it; nullopt, as for a download
    // into a stream, sets no bound.
    request.setMaximumResponseLength(responseBound());
    if (requestBody_) {
        setRequestContentType(request);
        request.setHTTPBody(*requestBody_);
    } else if (streamLength) {
        setRequestContentType(request);
        request.setHTTPBodyStream(inputStream_, *streamLength);
    }
    // The connection is stored so that cancel, dismissal and the destructor can stop it.
    connection_ = LiveConnectionHelper::createConnectionWithRequest(request, shared_from_this());
}

std::optional<URL> LiveOperationCore::requestUrl() {
    return LiveApiHelper::buildAPIUrl(path_, {{"suppress_response_codes", "true"}, {"suppress_redirects", "true"}});
}

void LiveOperationCore::setRequestContentType(URLRequest& request) {
    request.setValue("application/json;charset=UTF-8", "Content-Type");
}

void LiveOperationCore::readInputStream() {
    streamReader_ = std::make_shared<StreamReader>(inputStream_, weak_from_this());
    streamReader_->start();
}

void LiveOperationCore::streamReadingCompleted(const Data& data) {
    streamReader_.reset();
    // The whole stream is now the body; sendRequest runs again and takes the requestBody_ path.
    requestBody_ = data;
    sendRequest();
}

void LiveOperationCore::streamReadingFailed(const Error& error) {
    streamReader_.reset();
    operationFailed(error);
}

void LiveOperationCore::didReceiveResponse(URLConnection&, const HTTPURLResponse& response) {
    httpResponse_ = response;
    const int status = response.statusCode();
    // Only the error is recorded here; the body still arrives, and operationCompleted decides
    // whether an API error in it wins.
    if (status < 200 || status >= 300)
        httpError_ = LiveApiHelper::createAPIError("request_failed", fmt::format("HTTP error {}", status));
}

void LiveOperationCore::didReceiveData(URLConnection&, const Data& data) { operationReceivedData(data); }

void LiveOperationCore::operationReceivedData(const Data& data) { collect(data); }

std::optional<std::uint64_t> LiveOperationCore::responseBound() const { return ServiceSettings::maximumReplyLength(); }

bool LiveOperationCore::collect(const Data& data) {
    // Example: with a bound of 1000 and 900 bytes kept, a 200-byte piece gives 1100 > 1000, so the
    // kept bytes are dropped, the operation fails with the length error and the connection is
    // stopped.
    if (responseData_.size() + data.size() > ServiceSettings::maximumReplyLength()) {
        // Keeps the core alive through the failure callback and the dismissal, even if the
        // delegate drops the last handle.
        auto self = shared_from_this();
        responseData_.clear();
        operationFailed(makeURLError(kURLErrorDataLengthExceedsMaximum));
        dismissCurrentRequest();
        return false;
    }
    responseData_.insert(responseData_.end(), data.begin(), data.end());
    return true;
}

void LiveOperationCore::didSendBodyData(URLConnection&, std::int64_t, std::int64_t totalBytesWritten,
                                        std::int64_t totalBytesExpectedToWrite) {
    operationSentData(totalBytesWritten, totalBytesExpectedToWrite);
}

void LiveOperationCore::didFinishLoading(URLConnection&) {
    auto self = shared_from_this();  // the delegate may drop the last handle
    operationCompleted();
    connection_.reset();
}

void LiveOperationCore::didFailWithError(URLConnection&, const Error& error) {
    auto self = shared_from_this();
    // The connection is dropped before the delegate is told, so a cancel from inside the callback
    // finds no connection to cancel.
    connection_.reset();
    operationFailed(error);
}

void LiveOperationCore::succeed() {
    // The handle is taken out before the delegate runs, so progress reports stop and later
    // callbacks find no handle.
    auto operation = std::move(publicOperation_);
    publicOperation_.reset();
    // completed_ is set before the delegate runs, so a cancel from inside liveOperationSucceeded
    // does nothing.
    completed_ = true;
    if (auto delegate = delegate_.lock(); delegate && operation) delegate->liveOperationSucceeded(*operation);
}

void LiveOperationCore::operationCompleted() {
    if (completed_) return;
    // The body is parsed first: a parse failure or "error" object in it wins over the HTTP status
    // error.
    auto parsed = LiveApiHelper::parseApiResponse(responseData_);
    responseData_.clear();
    if (parsed.error) {
        operationFailed(*parsed.error);
    } else if (httpError_) {
        operationFailed(*httpError_);
    } else {
        rawResult_ = std::move(parsed.text);
        result_ = std::move(parsed.response);
        succeed();
    }
    completed_ = true;
}

void LiveOperationCore::operationFailed(const Error& error) {
    if (completed_) return;
    // completed_ is set before the delegate runs, so a cancel or a second failure from inside the
    // callback does nothing.
    completed_ = true;
    auto operation = std::move(publicOperation_);
    publicOperation_.reset();
    if (auto delegate = delegate_.lock(); delegate && operation) delegate->liveOperationFailed(error, *operation);
}

void LiveOperationCore::cancel() {
    // Reports the cancel first, then stops the work; the held reference keeps the core alive if
    // the delegate drops its handle in between.
    auto self = shared_from_this();
    operationFailed(LiveAuthHelper::createAuthError(kLiveOperationCanceled, "request_canceled", "The request was canceled."));
    dismissCurrentRequest();
}

void LiveOperationCore::dismissCurrentRequest() {
    if (connection_) connection_->cancel();
    connection_.reset();
    if (streamReader_) streamReader_->cleanup();
    streamReader_.reset();
}
