#pragma once

// One HTTP request of the Box client library, as an asynchronous operation
// that a queue manager (BoxAPIQueueManager.h) puts on an operation queue.
//
// Every operation runs on the library's one network thread, "Box API
// Operation Thread" (globalAPIOperationNetworkThread(), a run loop of its
// own started on first use): the queue starts the operation on one of its
// threads, which only moves it to executing under the global recursive lock
// "Box API Operation Lock" and hands it to the network thread. There the
// request is prepared (under the session's lock, together with the capture
// of the access token it carries), the connection loads, and the response,
// the body, the completion blocks and the session's notifications are all
// handled. The lock makes that test-and-set atomic with the adding of
// dependencies by the queue managers, so a dependency never lands on an
// operation that has begun.
//
// Life: ready (1) at creation -> executing (2) -> finished (3); a cancelled
// operation that never began still starts, sees the cancel and finishes
// with the URL error -999, without a connection. From finished nothing
// changes any more, from executing only finished is accepted, and from ready
// finished only when the operation is cancelled.
//
// Statuses: 200 to 299 are success except 202 (the service accepted the
// request but has no answer yet); every other status is an error in
// BoxSDKErrorDomain whose code is the status for the statuses the service
// documents (202, 400, 401, 403, 404, 405, 409, 412, 413, 428, 429, 500,
// 507) and 999 for the rest. Connection failures pass the platform's error
// on unchanged.
//
// Subclasses shape the request and the answer through four steps, in this
// order: encodeBody (when the operation is made), prepareAPIRequest (on the
// network thread, before the connection), processResponseData (once the body
// is in) and performCompletionCallback (always exactly once, at the end).
// Operations are made through the create() of their final class, which runs
// the first step after construction.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BoxSDKConstants.h"
#include "platform/Error.h"
#include "platform/Operation.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

class BoxOAuth2Session;

class BoxAPIOperation : public platform::Operation, public platform::URLConnectionDelegate {
public:
    enum class State { NotInitialized = 0, Ready = 1, Executing = 2, Finished = 3 };

    static constexpr std::string_view kNetworkThreadName = "Box API Operation Thread";
    static constexpr std::string_view kGlobalLockName = "Box API Operation Lock";

    ~BoxAPIOperation() override;

    // The library's network thread, started on first use; it runs for the
    // life of the process.
    static platform::RunLoop& globalAPIOperationNetworkThread();
    // The process-wide recursive lock "Box API Operation Lock".
    static std::recursive_mutex& APIOperationGlobalLock();

    // The URL with the query parameters (a dictionary; null or empty: the
    // URL unchanged): each key and value as text, escaped so that only
    // unreserved characters stay (box_stringWithString), "key=value" joined
    // with "&" in the dictionary's order, after "?" or, when the URL already
    // has a query, after "&".
    static platform::URL requestURLWithURL(const platform::URL& url, const platform::Value& queryStringParameters);
    // The pairs of a dictionary as "key=value" joined with "&", keys and
    // values escaped so that only unreserved characters stay: a query, or a
    // form body.
    static std::string formEncoded(const platform::Value& dictionary);

    std::shared_ptr<BoxOAuth2Session> OAuth2Session() const { return session_.lock(); }
    // The access token in force when the request was prepared (network thread).
    const std::optional<std::string>& OAuth2AccessToken() const { return accessToken_; }
    const platform::URL& baseRequestURL() const { return baseURL_; }
    // The body and query dictionaries the operation was made with (null: none).
    const platform::Value& body() const { return body_; }
    const platform::Value& queryStringParameters() const { return query_; }
    const platform::URLRequest& APIRequest() const { return request_; }
    const std::string& HTTPMethod() const { return request_.httpMethod(); }
    // "<method> <base URL>" after the operation's kind.
    std::string description() const;

    State state() const { return state_.load(); }
    // What the request got; read them on the network thread, or once the
    // operation has finished.
    const std::optional<platform::HTTPURLResponse>& HTTPResponse() const { return response_; }
    const platform::Data& responseData() const { return responseData_; }
    const std::optional<platform::Error>& error() const { return error_; }
    const std::shared_ptr<platform::URLConnection>& connection() const { return connection_; }

    // Makes an operation that is not enqueued yet end with this error when
    // it runs, without sending anything (a request that cannot be made).
    void failBeforeSending(platform::Error error) { error_ = std::move(error); }

    bool isReady() const override;
    bool isAsynchronous() const override { return true; }
    // The platform's cancel, then the connection is cancelled on the network
    // thread: the operation fails with the URL error -999.
    void cancel() override;

protected:
    BoxAPIOperation(platform::URL url, std::string HTTPMethod, platform::Value body, platform::Value queryParams,
                    std::shared_ptr<BoxOAuth2Session> session);

    // The create() functions: constructs the operation, then builds its
    // request (which asks encodeBody of the final class).
    template <typename T>
    static std::shared_ptr<T> made(T* operation) {
        std::shared_ptr<T> owned(operation);
        owned->buildAPIRequest();
        return owned;
    }

    // The body bytes of the body dictionary; none: no body. May set an error
    // (the operation then finishes without sending anything).
    virtual std::optional<platform::Data> encodeBody(const platform::Value& body);
    virtual void prepareAPIRequest() {}
    virtual void processResponseData(const platform::Data& data) {}
    virtual void performCompletionCallback() {}

    // The queue's start, once the platform has marked the operation
    // executing: under the global lock, executing, then executeOperation on
    // the network thread.
    void main() override;
    void executeOperation();
    void startURLConnection();
    // Network thread: the -999 error, and the connection's end.
    void cancelConnection();
    // Completion callback, connection dropped, finished.
    void finish();
    void setState(State state);

    // The answer's JSON object; none when there is none, with the error set:
    // 10000 when the bytes are no JSON (unless keepStatusError and a status
    // error is set already, which then stands), 10002 when the JSON is no
    // object (the value under BoxJSONErrorResponseKey), and a status error
    // gets the object under BoxJSONErrorResponseKey.
    std::optional<platform::Value> readJSONObject(const platform::Data& data, bool keepStatusError);
    // The completion of an operation that answers JSON: the failure block
    // with the error, else the success block (either may be empty).
    void callJSONBlocks(const BoxAPIJSONSuccessBlock& success, const BoxAPIJSONFailureBlock& failure,
                        const platform::Value& JSON) const;

    platform::URLRequest& mutableAPIRequest() { return request_; }
    void setError(platform::Error error) { error_ = std::move(error); }
    void clearResponseData() { responseData_.clear(); }
    // The operation as the delegate of its connection.
    std::shared_ptr<platform::URLConnectionDelegate> connectionDelegate();

    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    void didReceiveData(platform::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::URLConnection& connection) override;
    void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

private:
    void buildAPIRequest();

    std::weak_ptr<BoxOAuth2Session> session_;
    std::optional<std::string> accessToken_;
    platform::URL baseURL_;
    platform::Value body_;
    platform::Value query_;
    platform::URLRequest request_;
    std::shared_ptr<platform::URLConnection> connection_;
    platform::Data responseData_;
    std::optional<platform::HTTPURLResponse> response_;
    std::optional<platform::Error> error_;
    std::atomic<State> state_{State::NotInitialized};
};
