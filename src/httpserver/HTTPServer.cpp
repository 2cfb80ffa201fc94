/*
 * Accepts sockets, turns each one into a connection through the factory, and keeps that connection
 * in the shared Connections list until its death notification removes it. start() binds, reads
 * back the real port, fixes the connection cap, and publishes through NetService when a type is
 * set. stop() tears down the publication, the listening socket, the sweep timer and then the list,
 * in that order. A repeating sweep timer, made on the first accept after it lapsed, asks every
 * connection to check its time-outs and stops itself once the list is empty. Every access to the
 * list takes its mutex, because the death handler may run on another thread.
 */
#include "HTTPServer.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"

namespace {

// The connection limit that the descriptor limit allows: each connection
// may hold its socket, a file it sends and an upload's file and folder.
std::size_t connectionsForDescriptorLimit() {
    rlimit limit{};
    // When the limit cannot be read or has no bound, the cap is the maximum, 4096.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    const std::uint64_t descriptors = limit.rlim_cur;
    // Example: a limit of 1024 leaves 960 after the 64 reserved, and 960 / 3 gives 320
    // connections. A limit of 100 leaves 36, which divides to 12 and is raised to 16. A limit of
    // 64 or less leaves 0, so the cap is still 16.
    const std::uint64_t left = descriptors > 64 ? descriptors - 64 : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(left / 3, 16, 4096));
}

}  // namespace

HTTPServer::HTTPServer()
    : asyncSocket_(AsyncSocket::create(this)), connections_(std::make_shared<Connections>()) {
    setConnectionClass<HTTPConnection>();
    // The handler holds the list, not the server: a notification from a
    // connection on another thread may still be delivered while this server
    // is being destroyed.
    std::weak_ptr<Connections> weak = connections_;
    dieObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(HTTPConnectionDidDieNotification), nullptr,
        [weak](const platform::Notification& note) {
            auto connections = weak.lock();
            if (!connections) return;
            std::shared_ptr<HTTPConnection> dropped;  // destroyed outside the lock
            std::lock_guard lock(connections->mutex);
            auto& list = connections->list;
            for (auto it = list.begin(); it != list.end(); ++it) {
                // The notification's object is matched by address against each connection. A
                // connection no longer in the list, such as one already released by stop(), is
                // ignored.
                if (static_cast<const void*>(it->get()) == note.object) {
                    dropped = std::move(*it);
                    list.erase(it);
                    break;
                }
            }
        });
}

HTTPServer::~HTTPServer() {
    platform::NotificationCenter::defaultCenter().removeObserver(dieObserver_);
    stop();
    asyncSocket_->setDelegate(nullptr);
}

void HTTPServer::setTXTRecordDictionary(const platform::Value& dictionary) {
    // The deep copy is kept for a later start(). A service that already exists gets the new record
    // at once.
    txtRecordDictionary_ = dictionary.deepCopy();
    if (netService_) netService_->setTXTRecordData(platform::NetService::dataFromTXTRecordDictionary(dictionary));
}

std::optional<std::string> HTTPServer::publishedName() const {
    if (!netService_ || !netService_->isPublished()) return std::nullopt;
    return netService_->name();
}

std::optional<std::string> HTTPServer::listeningAddress() const {
    if (!isRunning()) return std::nullopt;
    return asyncSocket_->localHost();
}

platform::Expected<void> HTTPServer::start() {
    auto listening = asyncSocket_->acceptOnAddress(interface_, port_);
    if (!listening) {
        platform::log("Failed to start HTTP Server: {}", listening.error().description());
        return listening;
    }
    // With port 0 the system picks a free port, and reading it back makes port() and the published
    // service carry the real one.
    port_ = asyncSocket_->localPort();
    // The cap is worked out at each start, so a changed Limits or descriptor limit takes effect at
    // the next start().
    maxConnections_ = limits_.maxConnections ? limits_.maxConnections : connectionsForDescriptorLimit();
    platform::log("Started HTTP server on port {}", port_);

    if (type_) {
        netService_ = platform::NetService::create(domain_, *type_, name_, port_);
        netService_->setDelegate(this);
        // A TXT record is attached only when the stored value is a dictionary.
        if (txtRecordDictionary_.isDictionary())
            netService_->setTXTRecordData(platform::NetService::dataFromTXTRecordDictionary(txtRecordDictionary_));
        netService_->publish();
    }
    return {};
}

bool HTTPServer::stop() {
    if (netService_) {
        netService_->stop();
        netService_->setDelegate(nullptr);
        netService_.reset();
    }
    asyncSocket_->disconnect();
    if (sweepTimer_) sweepTimer_->invalidate();
    sweepTimer_.reset();

    // The list is swapped out under the lock and released after the lock is gone, so closing
    // connections never runs while the mutex is held.
    std::vector<std::shared_ptr<HTTPConnection>> closing;
    {
        std::lock_guard lock(connections_->mutex);
        closing.swap(connections_->list);
    }
    closing.clear();  // each connection closes its socket as it goes
    return true;
}

// The server counts as running exactly while the listening socket holds a native descriptor.
bool HTTPServer::isRunning() const { return asyncSocket_->nativeSocket() >= 0; }

std::size_t HTTPServer::numberOfHTTPConnections() const {
    std::lock_guard lock(connections_->mutex);
    return connections_->list.size();
}

void HTTPServer::onSocketDidAcceptNewSocket(AsyncSocket&, const std::shared_ptr<AsyncSocket>& newSocket) {
    {
        std::lock_guard lock(connections_->mutex);
        if (connections_->list.size() >= maxConnections_) {
            // Not kept: the socket closes when the accept returns.
            const double now = platform::Clock::monotonic();
            // Refusal logs are limited to one per 10 seconds of monotonic time. Because
            // lastRefusalLog_ starts far in the past, the first refusal is always logged.
            if (now - lastRefusalLog_ >= 10) {
                lastRefusalLog_ = now;
                platform::log("HTTP Server: {} connections are open, new ones are closed", maxConnections_);
            }
            return;
        }
    }
    // The connection is built outside the lock. Accepts happen on this one thread and the death
    // handler only removes entries, so between the check and the push the count can only drop and
    // the cap still holds.
    auto connection = connectionFactory_(newSocket, this);
    {
        std::lock_guard lock(connections_->mutex);
        connections_->list.push_back(std::move(connection));
    }
    if (!sweepTimer_ || !sweepTimer_->isValid()) {
        // The period is a quarter of the shortest time-out, kept between 10 ms and 1 s. With the
        // defaults the shortest is 15 s, a quarter is 3.75 s, and 1 s is used. A 0.02 s time-out
        // gives 0.005 s, which is raised to 0.01 s.
        const double shortest = std::min({limits_.headerTimeout, limits_.bodyIdleTimeout, limits_.keepAliveTimeout,
                                          limits_.sendIdleTimeout});
        sweepTimer_ = platform::Timer::schedule(std::clamp(shortest / 4, 0.01, 1.0), true,
                                                [this](platform::Timer&) { sweep(); });
    }
}

void HTTPServer::sweep() {
    std::vector<std::shared_ptr<HTTPConnection>> live;
    {
        std::lock_guard lock(connections_->mutex);
        // Time-outs are checked on a copy, without the lock. The copy keeps each connection alive
        // for the whole loop, even if it leaves the list meanwhile.
        live = connections_->list;
    }
    if (live.empty()) {
        sweepTimer_->invalidate();  // until the next connection
        return;
    }
    const double now = platform::Clock::monotonic();
    for (const auto& connection : live) connection->checkTimeouts(now);
}

void HTTPServer::netServiceDidPublish(platform::NetService& service) {
    // The published name can differ from the one asked for, so name_ takes the name the service
    // reports.
    name_ = service.name();
    platform::log("Bonjour Service Published: domain({}) type({}) name({})", service.domain(), service.type(),
                  service.name());
}

void HTTPServer::netServiceDidNotPublish(platform::NetService& service, const platform::Value& errorDict) {
    platform::log("Failed to Publish Service: domain({}) type({}) name({})", service.domain(), service.type(),
                  service.name());
    platform::log("Error Dict: {}", errorDict.description());
}
