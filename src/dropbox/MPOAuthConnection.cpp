/*
 * Signs an MPOAuthURLRequest with a credential store and runs it, either asynchronously for a
 * loader or synchronously for a caller that blocks. The asynchronous road forwards each connection
 * event to the loader's did* methods through LoaderBridge. The synchronous road collects the
 * events in a SynchronousLoad on a spawned run loop while the calling thread waits. Both roads
 * refuse redirects that leave the original scheme, host and port.
 */
#include "MPOAuthConnection.h"

#include "MPOAuthAPIRequestLoader.h"

#include <condition_variable>
#include <mutex>

#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"

using namespace platform;

namespace {

// Scheme and host are compared without regard to case, and the port exactly. So "HTTPS" and
// "https" with the same host match, while the same host on another port does not.
bool sameOrigin(const URL& a, const URL& b) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return lower(a.scheme()) == lower(b.scheme()) && lower(a.host()) == lower(b.host()) && a.port() == b.port();
}

class LoaderBridge : public URLConnectionDelegate {
public:
    explicit LoaderBridge(std::shared_ptr<MPOAuthAPIRequestLoader> loader) : loader_(std::move(loader)) {}
    std::optional<URLRequest> willSendRequest(URLConnection& connection, URLRequest proposal,
                                              const HTTPURLResponse&) override {
        // Answers with no request when the redirect leaves the origin, so the signed request is
        // only followed within it.
        if (!sameOrigin(connection.originalRequest().url(), proposal.url())) return std::nullopt;
        return proposal;
    }
    void didReceiveResponse(URLConnection&, const HTTPURLResponse& response) override {
        loader_->didReceiveResponse(response);
    }
    void didReceiveData(URLConnection&, const Data& data) override { loader_->didReceiveData(data); }
    void didFinishLoading(URLConnection&) override { loader_->didFinishLoading(); }
    void didFailWithError(URLConnection&, const Error& error) override { loader_->didFailWithError(error); }

private:
    std::shared_ptr<MPOAuthAPIRequestLoader> loader_;
};

}  // namespace

URLRequest MPOAuthConnection::signedRequest(MPOAuthURLRequest& request, const MPOAuthCredentialConcreteStore& credentials) {
    // Adds the store's protocol parameters to the caller's request itself before signing. Without
    // a signature method in the store, an empty method name is passed.
    request.addParameters(credentials.oauthParameters());
    URLRequest made = request.urlRequestSignedWithSecret(credentials.signingKey(), credentials.signatureMethod().value_or(""));
    // Token answers are read into memory: bounded like every reply.
    made.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    return made;
}

std::shared_ptr<MPOAuthConnection> MPOAuthConnection::connectionWithRequest(
    MPOAuthURLRequest& request, const std::shared_ptr<MPOAuthAPIRequestLoader>& loader,
    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials) {
    auto made = std::make_shared<MPOAuthConnection>();
    const URLRequest signedURLRequest = signedRequest(request, *credentials);
    // Keeps the store alive for as long as this connection exists.
    made->credentials_ = std::move(credentials);
    // The bridge holds the loader strongly, so the loader lives until this connection and its
    // delegate are released.
    made->connection_ = URLConnection::create(signedURLRequest, std::make_shared<LoaderBridge>(loader));
    return made;
}

namespace {

// The synchronous road: the load runs on a thread of its own (the caller's
// run loop does not turn meanwhile) with the same redirect rule as the
// asynchronous one.
class SynchronousLoad : public URLConnectionDelegate {
public:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<HTTPURLResponse> response;
    Data data;
    std::optional<Error> error;

    std::optional<URLRequest> willSendRequest(URLConnection& connection, URLRequest proposal,
                                              const HTTPURLResponse&) override {
        if (!sameOrigin(connection.originalRequest().url(), proposal.url())) return std::nullopt;
        return proposal;
    }
    void didReceiveResponse(URLConnection&, const HTTPURLResponse& r) override { response = r; }
    void didReceiveData(URLConnection&, const Data& d) override { data.insert(data.end(), d.begin(), d.end()); }
    void didFinishLoading(URLConnection&) override { finish(std::nullopt); }
    void didFailWithError(URLConnection&, const Error& e) override { finish(e); }

private:
    // Sets the result under the mutex before notifying, so the waiting thread cannot miss the
    // finish or read half-set fields.
    void finish(std::optional<Error> e) {
        std::lock_guard lock(mutex);
        error = std::move(e);
        finished = true;
        done.notify_all();
    }
};

}  // namespace

Expected<Data> MPOAuthConnection::sendSynchronousRequest(MPOAuthURLRequest& request,
                                                         const MPOAuthCredentialConcreteStore& credentials,
                                                         MPOAuthURLResponse* response) {
    const URLRequest signedURLRequest = signedRequest(request, credentials);
    auto load = std::make_shared<SynchronousLoad>();
    auto loop = RunLoop::spawn("MPOAuthConnection");
    std::shared_ptr<URLConnection> connection;
    // Creates the connection on the spawned loop's thread, so its callbacks run there, not on the
    // blocked caller.
    loop->postAndWait([&] { connection = URLConnection::create(signedURLRequest, load); });
    {
        std::unique_lock lock(load->mutex);
        // The predicate guards against spurious wakeups and covers a finish that happens before
        // the wait begins.
        load->done.wait(lock, [&] { return load->finished; });
    }
    // The connection is released on its own loop's thread before that loop is stopped.
    loop->postAndWait([&] { connection.reset(); });
    loop->stop();
    // On error, the response object is left unchanged and only the error is returned.
    if (load->error) return std::unexpected(*load->error);
    if (response != nullptr) response->setUrlResponse(load->response);
    return load->data;
}

void MPOAuthConnection::cancel() {
    // Does nothing for a connection that was never created.
    if (connection_) connection_->cancel();
}
