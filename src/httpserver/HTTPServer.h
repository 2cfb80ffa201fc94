#pragma once

// The HTTP server: listens on a port, makes one connection object per
// accepted socket (HTTPConnection or the subclass chosen with
// setConnectionClass), keeps the live connections, and publishes itself by
// Bonjour (platform::NetService, through the Avahi daemon) when a type is
// set. A publication that fails (no daemon, for one) is logged, and the
// server goes on serving; one that the daemon's return brings about later is
// logged as published then.
//
// What one client may hold is bounded (Limits): a connection that waits too
// long for a request's header, between two pieces of a request body, for
// the next request, or for the client to take a response is closed (the
// server looks every second, or more often for shorter time-outs, while
// it has connections); at most maxConnections connections are open at once,
// and one accepted beyond that is closed at once. When accepting fails for
// want of descriptors, the listening socket pauses instead of spinning.
//
// Use a server on one thread, the one whose run loop serves it: start(),
// stop() and destruction happen there, and so do all its connections'
// callbacks. numberOfHTTPConnections() may be asked from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AsyncSocket.h"
#include "HTTPConnection.h"
#include "platform/Error.h"
#include "platform/NetService.h"
#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {
class Timer;
}

class HTTPServer : public AsyncSocketDelegate, public platform::NetServiceDelegate {
public:
    struct Limits {
        // From the start of a connection, or the first byte of a later
        // request, to the end of the request's header.
        double headerTimeout = 20;
        // Between two pieces of a request body.
        double bodyIdleTimeout = 60;
        // Waiting for the next request on a kept-alive connection.
        double keepAliveTimeout = 15;
        // A response that the client takes nothing of.
        double sendIdleTimeout = 60;
        // Open connections at once; 0: from the process's descriptor limit
        // at start() (a third of what is left after 64 for the rest of the
        // application, at least 16, at most 4096).
        std::size_t maxConnections = 0;
    };

    using ConnectionFactory =
        std::function<std::shared_ptr<HTTPConnection>(std::shared_ptr<AsyncSocket> socket, HTTPServer* server)>;

    HTTPServer();
    ~HTTPServer() override;
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Stored for the owner's use only; never called.
    void* delegate() const { return delegate_; }
    void setDelegate(void* delegate) { delegate_ = delegate; }

    // The folder that request paths are resolved against (a file URL).
    const std::optional<platform::URL>& documentRoot() const { return documentRoot_; }
    void setDocumentRoot(std::optional<platform::URL> root) { documentRoot_ = std::move(root); }

    // The class made per connection; HTTPConnection by default. T has the
    // constructor (std::shared_ptr<AsyncSocket>, HTTPServer*).
    template <typename T>
    void setConnectionClass() {
        connectionFactory_ = [](std::shared_ptr<AsyncSocket> socket, HTTPServer* server) -> std::shared_ptr<HTTPConnection> {
            return std::make_shared<T>(std::move(socket), server);
        };
    }
    void setConnectionFactory(ConnectionFactory factory) { connectionFactory_ = std::move(factory); }

    // Bonjour: domain "local." by default; no type (no publication) by
    // default; name empty by default (the host's name). After publication
    // name() is the name published.
    const std::string& domain() const { return domain_; }
    void setDomain(std::string_view domain) { domain_ = domain; }
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    const std::string& name() const { return name_; }
    void setName(std::string_view name) { name_ = name; }
    const platform::Value& TXTRecordDictionary() const { return txtRecordDictionary_; }
    // Also updates the published record while the service is published.
    void setTXTRecordDictionary(const platform::Value& dictionary);
    // The name of the published service; none while not published.
    std::optional<std::string> publishedName() const;

    // 0 (the default): any free port; after start() the port listened on.
    std::uint16_t port() const { return port_; }
    void setPort(std::uint16_t port) { port_ = port; }
    // The address to listen on: empty (the default) for every interface,
    // "localhost" for the loopback interface only.
    const std::string& interface() const { return interface_; }
    void setInterface(std::string_view address) { interface_ = address; }
    // The address listened on while running ("0.0.0.0" on every interface,
    // "127.0.0.1" for "localhost"); none while not running.
    std::optional<std::string> listeningAddress() const;

    const Limits& limits() const { return limits_; }
    // Set before start().
    void setLimits(const Limits& limits) { limits_ = limits; }
    // The connection limit in force (after start()).
    std::size_t maxConnections() const { return maxConnections_; }

    // Listens and publishes. A listening failure is logged
    // ("Failed to start HTTP Server: ...") and returned.
    platform::Expected<void> start();
    // Stops publishing and listening and closes every connection.
    bool stop();
    bool isRunning() const;
    std::size_t numberOfHTTPConnections() const;

    // Socket and net-service delegate.
    void onSocketDidAcceptNewSocket(AsyncSocket& sock, const std::shared_ptr<AsyncSocket>& newSocket) override;
    void netServiceDidPublish(platform::NetService& service) override;
    void netServiceDidNotPublish(platform::NetService& service, const platform::Value& errorDict) override;

    // The live connections, shared with the notification handler (which may
    // outlive the server for a moment on another thread).
    struct Connections {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<HTTPConnection>> list;
    };

private:
    void connectionDidDie(const void* connection);
    // Asks every connection to close itself when its time is up; stops
    // when there are no connections.
    void sweep();

    void* delegate_ = nullptr;
    std::shared_ptr<AsyncSocket> asyncSocket_;
    std::optional<platform::URL> documentRoot_;
    ConnectionFactory connectionFactory_;
    std::shared_ptr<platform::NetService> netService_;
    std::string domain_ = "local.";
    std::optional<std::string> type_;
    std::string name_;
    std::uint16_t port_ = 0;
    std::string interface_;
    platform::Value txtRecordDictionary_;
    std::shared_ptr<Connections> connections_;
    platform::NotificationCenter::Token dieObserver_;
    Limits limits_;
    std::size_t maxConnections_ = 0;
    std::shared_ptr<platform::Timer> sweepTimer_;
    double lastRefusalLog_ = -1e9;
};
