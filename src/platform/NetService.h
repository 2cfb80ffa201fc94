#pragma once

// Bonjour publication of a network service, through the Avahi daemon
// (avahi-daemon) of the machine, which announces it by multicast DNS on the
// local network.
//
// publish() hands the service to Avahi; the delegate hears of the outcome
// later, from the run loop of the thread that called publish():
// netServiceDidPublish once Avahi has established the service on the
// network (probed, no one else holds the name), netServiceDidNotPublish
// with an error dictionary when it cannot be. An empty name stands for the
// host's name (the one Avahi announces, as UTF-8 text). A name another
// service of the same type already holds, on this machine or another, is
// made unique as Bonjour does, by appending " (2)", " (3)", ..., and
// published again (a name that would pass the 63 bytes of a DNS label is
// shortened first, between two characters); name() is the name published
// from then on. stop() (or destruction) withdraws the service; when the
// process ends, the daemon withdraws what it published.
//
// The service follows the D-Bus system bus and the daemon: when either goes
// away the service is no longer published and the delegate hears a failure;
// when both answer again (also when they were not there at publish()), the
// service is published again and the delegate hears of it again. A bus that
// cannot be reached is tried again after a pause that grows from one second
// to a minute; a bus that accepts the connection and does not answer within
// a few seconds is a failure too, and the service is published once it
// answers. Each absence is told to the delegate once, not at every try.
//
// A type must read "_<service>._tcp." or "_<service>._udp." (the last dot
// may be left out), the service label 1 to 15 letters, digits or hyphens;
// the port must not be 0. Otherwise publishing fails with the error code
// NetServicesBadArgumentError.
//
// Use a service on one thread. Avahi's calls answer over D-Bus before they
// return, and a bus may never answer: they are made on one thread that all
// the services of the process share, never on the caller's, so publish(),
// stop() and a TXT change return at once and the caller's run loop goes on
// whatever the bus does. The process ends without waiting for that thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Value.h"

namespace platform {

class NetService;
class RunLoop;

// The keys of the error dictionary given to netServiceDidNotPublish; the
// reason is a sentence for the log (kLocalizedFailureReasonKey).
inline constexpr std::string_view kNetServicesErrorCode = "NSNetServicesErrorCode";
inline constexpr std::string_view kNetServicesErrorDomain = "NSNetServicesErrorDomain";
enum NetServicesError : std::int64_t {
    NetServicesUnknownError = -72000,
    NetServicesCollisionError = -72001,
    NetServicesNotFoundError = -72002,
    NetServicesActivityInProgress = -72003,
    NetServicesBadArgumentError = -72004,
    NetServicesCancelledError = -72005,
    NetServicesInvalidError = -72006,
    NetServicesTimeoutError = -72007,
};

// All methods are optional.
class NetServiceDelegate {
public:
    virtual ~NetServiceDelegate() = default;
    virtual void netServiceWillPublish(NetService& service) {}
    virtual void netServiceDidPublish(NetService& service) {}
    // errorDict: kNetServicesErrorCode, kNetServicesErrorDomain and the
    // reason under kLocalizedFailureReasonKey.
    virtual void netServiceDidNotPublish(NetService& service, const Value& errorDict) {}
    virtual void netServiceDidStop(NetService& service) {}
};

class NetService : public std::enable_shared_from_this<NetService> {
public:
    // domain empty: "local.".
    static std::shared_ptr<NetService> create(std::string_view domain, std::string_view type, std::string_view name,
                                              std::uint16_t port);
    ~NetService();
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    // Not owned: whoever sets it clears it before it dies.
    void setDelegate(NetServiceDelegate* delegate) { delegate_ = delegate; }
    NetServiceDelegate* delegate() const { return delegate_; }

    const std::string& domain() const { return domain_; }
    const std::string& type() const { return type_; }
    // The name asked for; once published, the name published.
    const std::string& name() const { return name_; }
    std::uint16_t port() const { return port_; }
    // True while Avahi holds the service established on the network.
    bool isPublished() const { return state_ == State::Published; }

    void publish();
    void stop();

    // TXT record data (RFC 6763 section 6: length-prefixed "key=value"
    // strings). Set before publish(), or while publishing: Avahi then
    // announces the new record. False when the data is not TXT record data
    // (it is kept all the same, and a publication then carries no record).
    bool setTXTRecordData(const Data& data);
    const Data& TXTRecordData() const { return txt_; }
    // A dictionary of strings or data values as TXT record data; keys that
    // are empty, hold "=" or make an entry longer than 255 bytes are left out.
    static Data dataFromTXTRecordDictionary(const Value& dictionary);
    // The entries of TXT record data; an entry without "=" maps to empty data.
    static Value dictionaryFromTXTRecordData(const Data& data);

    struct Private {};
    NetService(Private, std::string domain, std::string type, std::string name, std::uint16_t port);

private:
    enum class State { Idle, Publishing, Published };

    // The service's side on the Avahi thread (NetService.cpp).
    struct Publication;

    // News of the publication, on the caller's run loop.
    void busAnswered();
    void published(std::string name);
    void renaming();
    void lost(std::string reason);
    void failed(std::int64_t code, std::string reason);

    // Hands the publication to the Avahi thread to be ended there.
    void endPublication();
    void deliverFailure(std::int64_t code, std::string reason);
    void tellFailure(std::int64_t code, const std::string& reason);

    NetServiceDelegate* delegate_ = nullptr;
    std::string domain_, type_, name_;
    const std::string requestedName_;
    std::uint16_t port_ = 0;
    Data txt_;
    State state_ = State::Idle;

    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Publication> publication_;  // its inside is the Avahi thread's
    bool lossReported_ = false;  // the absence of the bus or the daemon was told once
    std::uint64_t generation_ = 0;  // news of an earlier publication is dropped
};

}  // namespace platform
