/*
 * Runs one HTTP request as a queue operation. The constructor builds the URL with its query and a
 * bounded request; buildAPIRequest adds the body the subclass encodes and marks the operation
 * ready. main moves it to executing under the global lock and posts executeOperation to the shared
 * network thread. There the request is prepared under the session's lock, and a connection is made
 * with the operation as its delegate. The delegate callbacks collect the status error, the bytes
 * and the end, and they end in finish, which runs the completion callback once before the state
 * becomes finished.
 */
#include "BoxAPIOperation.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "BoxOAuth2Session.h"
#include "BoxSDKConstants.h"
#include "NSStringBoxURLHelper.h"
#include "platform/ErrorValue.h"
#include "platform/ServiceSettings.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/URLError.h"

using namespace platform;

namespace {

// The error code of a status that is not success.
std::int64_t errorCodeForStatus(int status) {
    // Listed statuses keep their own number as the code, so 404 gives 404, while 418 gives
    // BoxSDKAPIErrorUnknownStatusCode; 202 is listed because didReceiveResponse treats it as an
    // error.
    switch (status) {
    case 202:
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 409:
    case 412:
    case 413:
    case 428:
    case 429:
    case 500:
    case 507: return status;
    default: return BoxSDKAPIErrorUnknownStatusCode;
    }
}

}  // namespace

BoxAPIOperation::BoxAPIOperation(URL url, std::string HTTPMethod, Value body, Value queryParams,
                                 std::shared_ptr<BoxOAuth2Session> session)
    : session_(session),
      baseURL_(url),
      body_(std::move(body)),
      query_(std::move(queryParams)),
      request_(requestURLWithURL(url, query_)) {
    // request_ is built from query_ in the initializer list, which works because query_ is
    // declared before request_ and so is initialized first.
    request_.setHTTPMethod(std::move(HTTPMethod));
    // The answer is collected in memory: a bounded one.
    request_.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
}

BoxAPIOperation::~BoxAPIOperation() = default;

void BoxAPIOperation::buildAPIRequest() {
    // Runs from made() after construction, so the final class's encodeBody override is called; an
    // error it sets stays in error_ and makes executeOperation finish without connecting. An
    // operation never built here stays NotInitialized, so isReady is false.
    if (auto bytes = encodeBody(body_)) request_.setHTTPBody(std::move(*bytes));
    responseData_.clear();
    setState(State::Ready);
}

RunLoop& BoxAPIOperation::globalAPIOperationNetworkThread() {
    // Never destroyed: operations may still be handed over while the
    // process ends.
    static auto* loop = new std::shared_ptr<RunLoop>(RunLoop::spawn(std::string(kNetworkThreadName)));
    return **loop;
}

std::recursive_mutex& BoxAPIOperation::APIOperationGlobalLock() {
    // Leaked like the network loop, so it outlives every operation.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

URL BoxAPIOperation::requestURLWithURL(const URL& url, const Value& queryStringParameters) {
    // A non-dictionary or empty dictionary leaves the URL as it is.
    if (!queryStringParameters.isDictionary() || queryStringParameters.size() == 0) return url;
    const std::string query = formEncoded(queryStringParameters);
    const std::string& text = url.absoluteString();
    // Escaped keys and values hold only unreserved characters: the text
    // stays a URL.
    auto withQuery = URL::parse(text + (text.find('?') == std::string::npos ? "?" : "&") + query);
    return withQuery ? *withQuery : url;
}

std::string BoxAPIOperation::formEncoded(const Value& dictionary) {
    std::string form;
    if (!dictionary.isDictionary()) return form;
    // Pairs come in the dictionary's iteration order; non-string values are written through
    // toString().
    for (const auto& [key, value] : dictionary.asDictionary()) {
        if (!form.empty()) form += '&';
        form += box_stringWithString(key, true);
        form += '=';
        form += box_stringWithString(value.toString(), true);
    }
    return form;
}

std::string BoxAPIOperation::description() const {
    const char* mangled = typeid(*this).name();
    int status = -1;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails; std::free accepts the null result in
    // that case.
    std::string kind = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return fmt::format("<{}: {}> {} {}", kind, static_cast<const void*>(this), HTTPMethod(), baseURL_.absoluteString());
}

// Both conditions are needed: our own Ready state and the platform's readiness.
bool BoxAPIOperation::isReady() const { return state() == State::Ready && Operation::isReady(); }

std::optional<Data> BoxAPIOperation::encodeBody(const Value&) { return std::nullopt; }

std::shared_ptr<URLConnectionDelegate> BoxAPIOperation::connectionDelegate() {
    // The aliasing constructor shares ownership of the whole operation, so a connection that holds
    // its delegate keeps the operation alive.
    return std::shared_ptr<URLConnectionDelegate>(shared_from_this(), static_cast<URLConnectionDelegate*>(this));
}

void BoxAPIOperation::setState(State state) {
    State old = state_.load();
    // A failed compare_exchange_weak (spurious or real) reloads old, so the transition rules are
    // checked again against the current value. From NotInitialized, any state is accepted.
    for (;;) {
        if (old == State::Finished) return;
        if (old == State::Executing && state != State::Finished) return;
        if (old == State::Ready && state != State::Executing && !(state == State::Finished && isCancelled())) return;
        if (state_.compare_exchange_weak(old, state)) break;
    }
    // The queue learns of the end from the platform's finish.
    if (state == State::Finished) Operation::finish();
}

void BoxAPIOperation::main() {
    // The captured pointer keeps the operation alive until the posted task has run.
    auto self = std::static_pointer_cast<BoxAPIOperation>(shared_from_this());
    // The queue manager's addDependency takes this lock too, so the ready test and the move to
    // executing cannot interleave with a dependency being added.
    std::lock_guard lock(APIOperationGlobalLock());
    if (isReady()) {
        setState(State::Executing);
        globalAPIOperationNetworkThread().post([self] { self->executeOperation(); });
    } else {
        // Not made through create(): nothing to send, but the queue must
        // see it end.
        globalAPIOperationNetworkThread().post([self] { self->finish(); });
    }
}

void BoxAPIOperation::executeOperation() {
    // Cancelled before it began: cancelConnection sets the -999 error (no connection yet), and
    // finish hands it to the completion callback.
    if (isCancelled()) {
        cancelConnection();
        finish();
        return;
    }
    if (auto session = OAuth2Session()) {
        // Holding the session's lock across both steps means the prepared request and the recorded
        // token come from the same session state.
        std::lock_guard lock(session->lock());
        prepareAPIRequest();
        accessToken_ = session->accessToken();
    } else {
        prepareAPIRequest();
        accessToken_.reset();
    }
    // Covers an error set by encodeBody or prepareAPIRequest, or a cancel that came during
    // preparation; a bare cancel gets its -999 error first.
    if (error_ || isCancelled()) {
        if (!error_) cancelConnection();
        finish();
        return;
    }
    // The connection does not start here; startURLConnection starts it.
    connection_ = URLConnection::create(request_, connectionDelegate(), ServerTrust::systemRoots(), false);
    startURLConnection();
}

void BoxAPIOperation::startURLConnection() {
    if (connection_) connection_->start();
}

void BoxAPIOperation::cancel() {
    Operation::cancel();
    auto self = std::static_pointer_cast<BoxAPIOperation>(shared_from_this());
    // cancel may be called on any thread, but the connection work is posted to the network thread,
    // where the rest of the operation runs.
    globalAPIOperationNetworkThread().post([self] { self->cancelConnection(); });
}

void BoxAPIOperation::cancelConnection() {
    // After the end, a late cancel changes nothing.
    if (state() == State::Finished) return;
    // Replaces any status error already set, so a cancelled operation reports -999.
    error_ = makeURLError(kURLErrorCancelled, baseURL_.absoluteString());
    if (connection_) {
        // The local copy keeps the connection alive, because didFailWithError reaches finish,
        // which resets connection_.
        auto connection = connection_;
        connection->cancel();
        didFailWithError(*connection, *error_);
    }
}

void BoxAPIOperation::finish() {
    // This guard makes the completion callback run once even when both the cancel path and the
    // connection reach here.
    if (state() == State::Finished) return;
    performCompletionCallback();
    // Dropping the connection breaks the link between the connection, its delegate and the
    // operation.
    connection_.reset();
    setState(State::Finished);
}

std::optional<Value> BoxAPIOperation::readJSONObject(const Data& data, bool keepStatusError) {
    const std::string domain(BoxSDKErrorDomain);
    // With a 404 status and an object body, the result is none and the error is 404 with that
    // object; with "[1]", the error is BoxSDKJSONErrorUnexpectedType even after a status error.
    auto parsed = JSONSerialization::JSONObjectWithData(std::span<const std::uint8_t>(data));
    if (!parsed) {
        if (!error_ || !keepStatusError) {
            error_ = Error(domain, BoxSDKJSONErrorDecodeFailed,
                           Value::dictionary({{std::string(kUnderlyingErrorKey), errorAsValue(parsed.error())}}));
        }
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        error_ = Error(domain, BoxSDKJSONErrorUnexpectedType,
                       Value::dictionary({{std::string(BoxJSONErrorResponseKey), *parsed}}));
        return std::nullopt;
    }
    if (error_) {
        // The rebuilt error keeps the domain and code but only this user info.
        error_ = Error(error_->domain, error_->code, Value::dictionary({{std::string(BoxJSONErrorResponseKey), *parsed}}));
        return std::nullopt;
    }
    return std::move(*parsed);
}

void BoxAPIOperation::callJSONBlocks(const BoxAPIJSONSuccessBlock& success, const BoxAPIJSONFailureBlock& failure,
                                     const Value& JSON) const {
    // The response pointer is null when the connection failed before any headers came.
    const HTTPURLResponse* response = response_ ? &*response_ : nullptr;
    if (error_) {
        if (failure) failure(request_, response, *error_, JSON);
    } else if (success) {
        success(request_, response, JSON);
    }
}

void BoxAPIOperation::didReceiveResponse(URLConnection&, const HTTPURLResponse& response) {
    response_ = response;
    const int status = response.statusCode();
    // 200, 201 and 204 pass; 202, 503 and any status outside 200–299 set an error, and 503 gets
    // the unknown-status code.
    if (status >= 200 && status < 300 && status != 202) return;
    error_ = Error(std::string(BoxSDKErrorDomain), errorCodeForStatus(status));
}

void BoxAPIOperation::didReceiveData(URLConnection&, const Data& data) {
    // Chunks are appended in arrival order; buildAPIRequest clears the buffer.
    responseData_.insert(responseData_.end(), data.begin(), data.end());
}

void BoxAPIOperation::didFinishLoading(URLConnection&) {
    // Runs even after a status error, so subclasses can read the error body.
    processResponseData(responseData_);
    finish();
}

void BoxAPIOperation::didFailWithError(URLConnection&, const Error& error) {
    // The first error wins, so a status or cancel error already set stays.
    if (!error_) error_ = error;
    finish();
}
