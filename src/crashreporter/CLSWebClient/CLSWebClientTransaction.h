#pragma once

// One exchange of the crash reporter's web client.
//
// The asynchronous road runs the platform's URL connection on the main run
// loop (so the main thread must run its loop) and moves every event to the
// transaction's own serial queue, "com.kravlo.web-transaction", where all of
// its state changes. The answer's Content-Type chooses the body's decoding:
// "application/x-plist" a property list (a parse failure becomes the
// error), "application/json" JSON, anything else the raw bytes. The
// synchronous road sends the request on the calling thread and gives the
// body raw. The completion handler runs once, on the transaction's queue
// (asynchronous road) or the calling thread (synchronous road).
//
// The asynchronous road reads at most CLSWebClient::maximumAnswerBytes() of
// a body (the request's maximum response length): at the first byte past it
// the connection stops and the exchange fails (CLSWebClientErrorDomain
// kAnswerTooLargeError). A
// property-list body is decoded within the same bound (and the platform's
// nesting and object limits).

#include <functional>
#include <memory>
#include <mutex>

#include "CLSWebRequest.h"
#include "CLSWebResponse.h"
#include "platform/DispatchQueue.h"
#include "platform/net/URLConnection.h"

class CLSWebClientTransaction : public std::enable_shared_from_this<CLSWebClientTransaction> {
public:
    using CompletionHandler = std::function<void(std::shared_ptr<CLSWebResponse>)>;
    enum class ContentType { None, JSON, PropertyList };

    static std::shared_ptr<CLSWebClientTransaction> transactionWithRequest(std::shared_ptr<CLSWebRequest> request);
    explicit CLSWebClientTransaction(std::shared_ptr<CLSWebRequest> request);

    const std::shared_ptr<CLSWebRequest>& request() const { return request_; }
    const std::shared_ptr<CLSWebResponse>& response() const { return response_; }

    void startWithCompletionHandler(CompletionHandler handler);
    void syncStartWithCompletionHandler(CompletionHandler handler);

    // The connection's events (run on the transaction's queue).
    void didReceiveResponse(const platform::HTTPURLResponse& response);
    void didReceiveData(const platform::Data& data);
    void didFailWithError(const platform::Error& error);
    void didFinishLoading();

private:
    class ConnectionDelegate;
    // The platform request of the first start (none after that, or when
    // the request gives none: then the exchange has failed).
    std::optional<platform::URLRequest> begin();
    void startConnection();
    // The request's check of a verified https server; refusing fails the
    // exchange (CLSWebClientErrorDomain -2).
    bool acceptsServer(const platform::URL& url);
    void complete();
    void fail(platform::Error error);

    std::shared_ptr<CLSWebRequest> request_;
    std::shared_ptr<CLSWebResponse> response_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::URLConnection> connection_;
    bool started_ = false;
    bool trustChecked_ = false;
    ContentType contentType_ = ContentType::None;
    CompletionHandler completionHandler_;
};
