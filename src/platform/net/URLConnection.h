#pragma once

// Asynchronous URL loading over HTTP and HTTPS (libcurl), with every
// callback on the run loop of the thread that started the load.
//
//     auto connection = URLConnection::create(request, delegate);   // loads at once
//     ... the thread runs its run loop; the delegate hears, in order:
//     willSendRequest (per redirect) -> didReceiveResponse -> didSendBodyData*
//     -> didReceiveData* -> didFinishLoading, or didFailWithError at any point.
//
// Callbacks:
// - They run on the starting thread's run loop, one at a time, never from
//   inside libcurl, and never nested for one connection (a callback that runs
//   the loop again does not see the next callback of its own connection
//   before it returns).
// - cancel() ends the load; after it no callback of the connection starts,
//   also none that was already waiting. The delegate is released.
// - The connection keeps its delegate (strongly) and itself alive until the
//   load ends (finish, failure or cancel), as the platform does; the caller
//   may drop its handle.
// - Interim responses (1xx) are skipped; didReceiveResponse comes once, with
//   the final response, before its data.
//
// Redirects are ours, not libcurl's: answers 301, 302, 303 and 307 with a
// "Location" (relative ones resolved against the request's URL) become a
// proposal that willSendRequest may keep, change or refuse (an empty
// optional: the redirect response then arrives as the final response, with
// its body). The proposal is the current request at the new URL; 303, and a
// POST answered by 301 or 302, become a body-less GET; a proposal to
// another origin (scheme, host, port) loses "Authorization" and "Cookie".
// 308 and other statuses are ordinary responses. More than 16 redirects
// fail with -1007; a redirect to a scheme other than http/https with -1002,
// and one from https to http with -1022. A body stream cannot be sent twice:
// a redirect that keeps the body asks needNewBodyStream (none: -1021); bytes
// and file bodies are sent again by themselves.
//
// Authentication: a 401 whose "WWW-Authenticate" offers Digest (MD5 or
// SHA-256) or Basic, or a 407 of a proxy whose "Proxy-Authenticate" offers
// Digest, becomes a challenge (URLAuthenticationChallenge.h) for the
// delegate: with a credential the hop goes again carrying "Authorization"
// (or "Proxy-Authorization") computed for that challenge; without one the
// 401/407 is the response. Basic is answered only over https (a password
// never crosses the network in the clear), so over http a Basic-only 401 is
// an ordinary response. Credentials are never stored beyond the connection.
// Events of the hop wait while a challenge is unanswered.
//
// Failures are in NSURLErrorDomain (URLError.h), except that a file body
// that cannot be opened fails with its POSIX error and a body stream that
// fails with the stream's own error. A header field that cannot go on the
// wire as it is (a line break in its value) fails the load with -1000, and
// nothing is sent. A request with a maximumResponseLength fails with -1103
// as soon as a response announces a longer body ("Content-Length") or its
// body grows past the bound: the transfer stops, and the data delivered
// before the failure never exceeds the bound. TLS is always verified
// (ServerTrust.h). Only http and https load (-1002 otherwise). The request's
// time-out counts inactivity, on the clock seam: a long download that keeps
// moving is never cut. Uploads with an unknown length go chunked; no
// "Expect: 100-continue" is ever sent. Bodies arrive as sent (no automatic
// decompression). Proxies named by the environment are used, except for
// loopback addresses.
//
// Run the starting thread's run loop, or nothing happens. Finish or cancel
// a connection before its thread ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/BodyStream.h"
#include "HTTPURLResponse.h"
#include "ServerTrust.h"
#include "URLAuthenticationChallenge.h"
#include "URLError.h"
#include "URLRequest.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class URLConnection;

// The delegate of a connection. Every method is optional.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;

    // A redirect: answer the request to send instead (the proposal as it
    // is, by default), or none to take the redirect response as final.
    virtual std::optional<URLRequest> willSendRequest(URLConnection& connection, URLRequest proposal,
                                                      const HTTPURLResponse& redirectResponse) {
        return proposal;
    }
    // An authentication challenge: answer it through the challenge (now or
    // later, from any thread) and return true. The default returns false:
    // the load goes on without a credential.
    virtual bool didReceiveAuthenticationChallenge(URLConnection& connection,
                                                   const URLAuthenticationChallenge& challenge) {
        return false;
    }
    virtual void didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {}
    virtual void didReceiveData(URLConnection& connection, const Data& data) {}
    // Upload progress: bytes in this step, bytes so far, bytes in all
    // (HTTPURLResponse::kUnknownLength when the body's length is unknown).
    virtual void didSendBodyData(URLConnection& connection, std::int64_t bytesWritten,
                                 std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) {}
    // A body stream must be sent again (a redirect kept the body): a fresh
    // stream with the same bytes, or none to fail the load.
    virtual std::shared_ptr<BodyStream> needNewBodyStream(URLConnection& connection, const URLRequest& request) {
        return nullptr;
    }
    virtual void didFinishLoading(URLConnection& connection) {}
    virtual void didFailWithError(URLConnection& connection, const Error& error) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // A connection for the request. Unless startImmediately is false it
    // starts loading at once on the calling thread's run loop.
    static std::shared_ptr<URLConnection> create(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                 ServerTrust trust = ServerTrust::systemRoots(),
                                                 bool startImmediately = true);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Starts a connection made with startImmediately false; the calling
    // thread's run loop gets the callbacks. A second start does nothing.
    void start();
    // Ends the load; no callback follows. Meant for the starting thread.
    // From another thread the end is handed to the starting thread's loop:
    // a callback already running there (or just starting) may still finish,
    // none comes after that.
    void cancel();

    const URLRequest& originalRequest() const { return original_; }
    // The request of the current hop (after redirects).
    const URLRequest& currentRequest() const { return current_; }
    const ServerTrust& serverTrust() const { return trust_; }

    // What a whole load gives: the final response and its body.
    struct Result {
        HTTPURLResponse response;
        Data data;
    };
    using Completion = std::function<void(Expected<Result>)>;

    // Loads the request with the body collected in memory; the completion
    // runs once on the calling thread's run loop. The returned connection
    // may be cancelled (the completion then never runs).
    static std::shared_ptr<URLConnection> sendAsynchronousRequest(URLRequest request, Completion completion,
                                                                  ServerTrust trust = ServerTrust::systemRoots());
    // Loads the request and waits for the end. The load runs on a network
    // thread of its own, so the caller's run loop does not turn meanwhile.
    // A response with any HTTP status is a success.
    static Expected<Result> sendSynchronousRequest(const URLRequest& request,
                                                   ServerTrust trust = ServerTrust::systemRoots());

    // Tests: events recorded by the transfer and not yet delivered.
    std::size_t queuedEventCountForTesting() const;

    struct State;

private:
    URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate, ServerTrust trust);

    URLRequest original_;
    URLRequest current_;
    ServerTrust trust_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
