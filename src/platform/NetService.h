#pragma once

// Bonjour publication of a network service, kept inside the process: a
// published service is entered in a process-wide registry that tests and
// screens can read (publishedServices()); nothing is ever sent on the
// network.
//
// publish() checks the service and enters it at once; the delegate hears
// of the outcome later, from the run loop of the thread that called
// publish(). An empty name stands for the device's name (the host name); a
// name already registered for the same type and domain is made unique as
// Bonjour does, by appending " (2)", " (3)", ... The name under which the
// service was published is name() from then on. stop() (or destruction)
// removes the entry.
//
// A type must read "_<service>._tcp." or "_<service>._udp." (the last dot
// may be left out), the service label 1 to 15 letters, digits or hyphens;
// the port must not be 0. Otherwise publishing fails with the error code
// NetServicesBadArgumentError.
//
// Use a service on one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Value.h"

namespace platform {

class NetService;

// The keys of the error dictionary given to netServiceDidNotPublish.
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
    // errorDict: kNetServicesErrorCode and kNetServicesErrorDomain.
    virtual void netServiceDidNotPublish(NetService& service, const Value& errorDict) {}
    virtual void netServiceDidStop(NetService& service) {}
};

class NetService : public std::enable_shared_from_this<NetService> {
public:
    // One entry of the registry.
    struct Record {
        std::string domain;
        std::string type;
        std::string name;
        std::uint16_t port = 0;
        Data txtRecord;
        friend bool operator==(const Record&, const Record&) = default;
    };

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
    // The name asked for; after a successful publish(), the name published.
    const std::string& name() const { return name_; }
    std::uint16_t port() const { return port_; }
    bool isPublished() const { return published_; }

    void publish();
    void stop();

    // TXT record data (RFC 6763 section 6: length-prefixed "key=value"
    // strings). Setting it while published updates the registry entry.
    bool setTXTRecordData(const Data& data);
    const Data& TXTRecordData() const { return txt_; }
    // A dictionary of strings or data values as TXT record data; keys that
    // are empty, hold "=" or make an entry longer than 255 bytes are left out.
    static Data dataFromTXTRecordDictionary(const Value& dictionary);
    // The entries of TXT record data; an entry without "=" maps to empty data.
    static Value dictionaryFromTXTRecordData(const Data& data);

    // The registry: every service published in this process now, in the
    // order they were published.
    static std::vector<Record> publishedServices();
    // The entry of that type (and domain) and name, if published.
    static std::optional<Record> findPublished(std::string_view type, std::string_view name,
                                               std::string_view domain = "local.");
    // The name an empty service name stands for: the host name.
    static std::string defaultName();

    struct Private {};
    NetService(Private, std::string domain, std::string type, std::string name, std::uint16_t port);

private:
    void deliver(bool success, std::int64_t code);
    void unregister();

    NetServiceDelegate* delegate_ = nullptr;
    std::string domain_, type_, name_;
    std::uint16_t port_ = 0;
    Data txt_;
    bool published_ = false;
    bool publishing_ = false;
};

}  // namespace platform
