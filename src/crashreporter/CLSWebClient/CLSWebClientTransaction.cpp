/*
 * Carries one request through the platform URL connection and turns the answer into a
 * CLSWebResponse. On the asynchronous road, startWithCompletionHandler moves to the transaction's
 * serial queue. startConnection gets the request from begin and creates the connection on the main
 * run loop, and ConnectionDelegate posts each connection event back to that queue.
 * didReceiveResponse checks the server and records the status, headers and content type; data is
 * appended as it arrives. fail or didFinishLoading ends in complete, which decodes the body and
 * calls the handler once. The synchronous road uses begin, acceptsServer and complete on the
 * calling thread.
 */
#include "CLSWebClientTransaction.h"

#include "CLSWebClient.h"

#include <fmt/format.h>

#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/net/URLError.h"

namespace {

constexpr std::string_view kServerTrustMethod = "NSURLAuthenticationMethodServerTrust";

}  // namespace

// Hands the connection's events (on the main run loop) to the
// transaction's queue.
class CLSWebClientTransaction::ConnectionDelegate : public platform::URLConnectionDelegate {
public:
    ConnectionDelegate(std::shared_ptr<CLSWebClientTransaction> transaction, std::uint64_t maximumBytes)
        : transaction_(std::move(transaction)), maximumBytes_(maximumBytes) {}

    void didReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response) override {
        post([response](CLSWebClientTransaction& t) { t.didReceiveResponse(response); });
    }
    void didReceiveData(platform::URLConnection&, const platform::Data& data) override {
        post([data](CLSWebClientTransaction& t) { t.didReceiveData(data); });
    }
    void didFailWithError(platform::URLConnection&, const platform::Error& error) override {
        // The request's bound stopped the connection at the first byte past
        // it (or at a longer announced length): nothing past it was read.
        if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorDataLengthExceedsMaximum) {
            // The platform error is replaced by the client's kAnswerTooLargeError, which names the
            // bound: with the default setting, "The answer is longer than 1048576 bytes; the rest
            // was not read".
            post([limit = maximumBytes_](CLSWebClientTransaction& t) {
                t.fail(platform::Error::withDescription(
                    std::string(CLSWebClient::kErrorDomain), CLSWebClient::kAnswerTooLargeError,
                    fmt::format("The answer is longer than {} bytes; the rest was not read", limit)));
            });
            return;
        }
        post([error](CLSWebClientTransaction& t) { t.didFailWithError(error); });
    }
    void didFinishLoading(platform::URLConnection&) override {
        post([](CLSWebClientTransaction& t) { t.didFinishLoading(); });
    }

private:
    // The delegate holds the transaction strongly. Each event is copied into a block on the
    // transaction's serial queue, so its state changes only there, and events run in the order
    // they were posted.
    void post(std::function<void(CLSWebClientTransaction&)> work) {
        auto transaction = transaction_;
        transaction->queue_->async([transaction, work = std::move(work)] { work(*transaction); });
    }
    std::shared_ptr<CLSWebClientTransaction> transaction_;
    const std::uint64_t maximumBytes_;
};

std::shared_ptr<CLSWebClientTransaction> CLSWebClientTransaction::transactionWithRequest(
    std::shared_ptr<CLSWebRequest> request) {
    return std::make_shared<CLSWebClientTransaction>(std::move(request));
}

CLSWebClientTransaction::CLSWebClientTransaction(std::shared_ptr<CLSWebRequest> request)
    : request_(std::move(request)),
      response_(std::make_shared<CLSWebResponse>()),
      queue_(platform::DispatchQueue::createSerial("com.kravlo.web-transaction")) {}

void CLSWebClientTransaction::startWithCompletionHandler(CompletionHandler handler) {
    auto self = shared_from_this();
    // The handler is stored before the connection starts, so any event that reaches complete finds
    // it set.
    queue_->async([self, handler = std::move(handler)]() mutable {
        self->completionHandler_ = std::move(handler);
        self->startConnection();
    });
}

std::optional<platform::URLRequest> CLSWebClientTransaction::begin() {
    if (started_) return std::nullopt;  // a transaction runs once
    started_ = true;
    auto urlRequest = request_->URLRequest();
    if (!urlRequest) {
        // fail calls complete, so the handler has already run when begin returns nothing here.
        fail(platform::Error::withDescription(std::string(platform::kURLErrorDomain), -1000, "bad URL"));
        return std::nullopt;
    }
    // The URL recorded is the one actually requested, query included.
    response_->setRequestURL(urlRequest->url());
    return urlRequest;
}

void CLSWebClientTransaction::startConnection() {
    auto urlRequest = begin();
    if (!urlRequest) return;
    // The bound is read once per exchange, so a changed setting applies from the next request on.
    // The delegate gets the same number to report in its error.
    const std::uint64_t bound = CLSWebClient::maximumAnswerBytes();
    urlRequest->setMaximumResponseLength(bound);
    auto delegate = std::make_shared<ConnectionDelegate>(shared_from_this(), bound);
    auto self = shared_from_this();
    platform::RunLoop::main().post([self, delegate, request = std::move(*urlRequest)]() mutable {
        auto connection = platform::URLConnection::create(std::move(request), delegate,
                                                          platform::ServerTrust::systemRoots(), false);
        // This block is queued before start is called, so on the serial queue it runs ahead of any
        // event that the connection posts.
        self->queue_->async([self, connection] { self->connection_ = connection; });
        connection->start();
    });
}

void CLSWebClientTransaction::didReceiveResponse(const platform::HTTPURLResponse& response) {
    // acceptsServer has already failed the exchange and run the handler, so all that is left is to
    // stop the connection. On the synchronous road connection_ is null and nothing is cancelled.
    if (!acceptsServer(response.url())) {
        if (connection_) connection_->cancel();
        return;
    }
    response_->setStatusCode(static_cast<std::uint64_t>(response.statusCode()));
    response_->setResponseHeaders(response.allHeaderFields());
    const std::string type = response.valueForHTTPHeaderField("Content-Type").value_or("");
    // The match is on a substring, so "application/json; charset=utf-8" counts as JSON. The
    // property-list test comes first, so a value that names both types is read as a property list.
    if (type.find("application/x-plist") != std::string::npos) contentType_ = ContentType::PropertyList;
    else if (type.find("application/json") != std::string::npos) contentType_ = ContentType::JSON;
    else contentType_ = ContentType::None;
}

bool CLSWebClientTransaction::acceptsServer(const platform::URL& url) {
    // The server passed the platform's verification; the request's own
    // check may still refuse it.
    if (url.scheme() != "https" || trustChecked_) return true;
    // The check runs at most once per transaction, on the first answer over https; answers over
    // plain http are never checked.
    trustChecked_ = true;
    const auto& handler = request_->protectionSpaceHandler();
    if (!handler) return true;
    // The space is built from the answer's URL, using port 443 when the URL names no port,
    // together with the server-trust method, for the request's handler to judge.
    platform::URLProtectionSpace space(url.host(), url.port().value_or(443), "https", std::nullopt,
                                       std::string(kServerTrustMethod));
    if (handler(space)) return true;
    fail(platform::Error::withDescription(std::string(CLSWebClient::kErrorDomain), CLSWebClient::kProtectionSpaceError,
                                          "The server's protection space was not accepted"));
    return false;
}

void CLSWebClientTransaction::didReceiveData(const platform::Data& data) { response_->appendData(data); }

void CLSWebClientTransaction::didFailWithError(const platform::Error& error) { fail(error); }

void CLSWebClientTransaction::didFinishLoading() { complete(); }

void CLSWebClientTransaction::fail(platform::Error error) {
    // The first error wins: a later failure does not replace an error that is already recorded.
    if (!response_->error()) response_->setError(std::move(error));
    complete();
}

void CLSWebClientTransaction::complete() {
    if (!completionHandler_) return;  // completed already
    const auto& data = response_->responseData();
    // An empty body leaves the body unset, whatever the content type.
    if (!data.empty()) {
        switch (contentType_) {
            // JSON that does not parse becomes a null body, not an error.
            case ContentType::JSON: response_->setBody(CLSWebClient::decodeJSON(data)); break;
            case ContentType::PropertyList: {
                auto parsed = platform::PropertyList::parse(data, CLSWebClient::answerLimits());
                if (parsed) response_->setBody(std::move(*parsed));
                else if (!response_->error()) response_->setError(parsed.error());
                break;
            }
            case ContentType::None: response_->setBody(data); break;
        }
    }
    // The handler is taken out before it is called, so a late event that reaches complete stops at
    // the guard. The connection is released before the caller's code runs.
    auto handler = std::move(completionHandler_);
    // A moved-from std::function is in a valid but unspecified state, so it is cleared explicitly
    // for the guard to hold.
    completionHandler_ = nullptr;
    connection_.reset();
    handler(response_);
}

void CLSWebClientTransaction::syncStartWithCompletionHandler(CompletionHandler handler) {
    completionHandler_ = std::move(handler);
    auto urlRequest = begin();
    if (!urlRequest) return;
    auto result = platform::URLConnection::sendSynchronousRequest(*urlRequest);
    if (!result) {
        response_->setError(result.error());
    } else if (!acceptsServer(result->response.url())) {
        return;
    } else {
        response_->setResponseData(std::move(result->data));
        response_->setStatusCode(static_cast<std::uint64_t>(result->response.statusCode()));
        response_->setResponseHeaders(result->response.allHeaderFields());
    }
    // The content type is not looked at on this road: the body stays raw.
    contentType_ = ContentType::None;
    complete();
}
