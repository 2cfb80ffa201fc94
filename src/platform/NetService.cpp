#include "NetService.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "AvahiRunLoopPoll.h"
#include "Error.h"
#include "RunLoop.h"
#include "PercentEncoding.h"

namespace platform {

namespace {

// A service name is one DNS label.
constexpr std::size_t kMaxServiceName = 63;
// How many names of the form "name (n)" are tried before giving up.
constexpr int kMaxNameAttempts = 100;

std::string normalisedDomain(std::string_view domain) {
    std::string d(domain.empty() ? "local." : domain);
    if (d.back() != '.') d += '.';
    return d;
}

// "_http._tcp." (last dot optional), the service label 1-15 characters.
bool isValidType(std::string_view type) {
    if (!type.empty() && type.back() == '.') type.remove_suffix(1);
    const std::size_t dot = type.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view service = type.substr(0, dot);
    const std::string_view protocol = type.substr(dot + 1);
    if (protocol != "_tcp" && protocol != "_udp") return false;
    if (service.size() < 2 || service.size() > 16 || service[0] != '_') return false;
    return std::all_of(service.begin() + 1, service.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Avahi writes names without the root's dot.
std::string withoutFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

// The n-th name Bonjour tries: "base", "base (2)", "base (3)", ...; the base
// is shortened (never inside a character) when the whole would not fit.
std::string uniqueName(const std::string& base, int attempt) {
    const std::string suffix = attempt <= 1 ? std::string() : fmt::format(" ({})", attempt);
    std::string name = base;
    if (name.size() + suffix.size() > kMaxServiceName) {
        name.resize(kMaxServiceName - suffix.size());
        while (!name.empty() && !isValidUTF8(name)) name.pop_back();
    }
    return name + suffix;
}

std::int64_t netServicesCode(int avahiError) {
    switch (avahiError) {
        case AVAHI_ERR_COLLISION: return NetServicesCollisionError;
        case AVAHI_ERR_TIMEOUT: return NetServicesTimeoutError;
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_RECORD:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_PORT:
        case AVAHI_ERR_INVALID_KEY:
        case AVAHI_ERR_INVALID_INTERFACE:
        case AVAHI_ERR_INVALID_PROTOCOL:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
        case AVAHI_ERR_INVALID_ARGUMENT: return NetServicesBadArgumentError;
        default: return NetServicesUnknownError;
    }
}

std::string avahiReason(int avahiError) { return fmt::format("Avahi: {}", avahi_strerror(avahiError)); }

// Parsed TXT record data for Avahi; none for empty data.
struct TXTList {
    AvahiStringList* list = nullptr;
    bool valid = true;
    explicit TXTList(const Data& data) {
        if (!data.empty()) valid = avahi_string_list_parse(data.data(), data.size(), &list) == 0;
    }
    ~TXTList() { avahi_string_list_free(list); }
    TXTList(const TXTList&) = delete;
    TXTList& operator=(const TXTList&) = delete;
};

}  // namespace

struct NetServiceAvahiCallbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<NetService*>(userdata);
        if (self->state_ == NetService::State::Idle) return;  // failed: being released
        self->client_ = client;  // also during avahi_client_new()
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: self->addService(); break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The daemon is choosing its host name again: the service
                // is announced anew once it runs.
                if (self->group_) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_CONNECTING: self->daemonLost("avahi-daemon is not running"); break;
            case AVAHI_CLIENT_FAILURE: {
                const int error = avahi_client_errno(client);
                if (error != AVAHI_ERR_DISCONNECTED) {
                    self->fail(netServicesCode(error), avahiReason(error));
                    break;
                }
                self->daemonLost("avahi-daemon went away");
                // A new client waits for the daemon to come back. Not from
                // inside the old client's own callback.
                self->loop_->performAfter(0, self, "reconnect", [weak = self->weak_from_this()] {
                    auto service = weak.lock();
                    if (!service || service->state_ == NetService::State::Idle) return;
                    service->releaseAvahi(true);
                    service->connect();
                });
                break;
            }
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<NetService*>(userdata);
        if (self->state_ == NetService::State::Idle || (self->group_ && group != self->group_)) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->state_ = NetService::State::Published;
                self->name_ = self->candidate_;
                self->lossReported_ = false;
                self->deliverPublished();
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host announces this name: the next one.
                self->state_ = NetService::State::Publishing;
                ++self->generation_;
                self->nextName();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE: {
                const int error = self->client_ ? avahi_client_errno(self->client_) : AVAHI_ERR_FAILURE;
                self->fail(netServicesCode(error), avahiReason(error));
                break;
            }
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING: break;
        }
    }
};

std::shared_ptr<NetService> NetService::create(std::string_view domain, std::string_view type, std::string_view name,
                                               std::uint16_t port) {
    return std::make_shared<NetService>(Private{}, normalisedDomain(domain), std::string(type), std::string(name),
                                        port);
}

NetService::NetService(Private, std::string domain, std::string type, std::string name, std::uint16_t port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(name), requestedName_(std::move(name)), port_(port) {}

NetService::~NetService() {
    if (loop_) loop_->cancelPerforms(this);
    releaseAvahi(false);
}

void NetService::publish() {
    if (!loop_) loop_ = RunLoop::current().shared_from_this();
    if (state_ != State::Idle) {
        deliverFailure(NetServicesActivityInProgress, "The service is being published already.");
        return;
    }
    if (!isValidType(type_) || port_ == 0 || requestedName_.size() > kMaxServiceName) {
        deliverFailure(NetServicesBadArgumentError,
                       "A service needs a type such as \"_http._tcp.\", a port and a name of at most 63 bytes.");
        return;
    }
    if (delegate_) delegate_->netServiceWillPublish(*this);
    // What a failed publication left behind goes first.
    loop_->cancelPerforms(this);
    failureUnheard_ = false;
    releaseAvahi(false);
    loop_ = RunLoop::current().shared_from_this();
    state_ = State::Publishing;
    ++generation_;
    lossReported_ = false;
    attempt_ = 1;
    baseName_.clear();
    poll_ = std::make_unique<AvahiRunLoopPoll>(*loop_);
    connect();
}

void NetService::connect() {
    int error = 0;
    // Without a daemon the client waits for one (AVAHI_CLIENT_CONNECTING);
    // without a system bus it cannot be made.
    AvahiClient* client = avahi_client_new(poll_->poll(), AVAHI_CLIENT_NO_FAIL, &NetServiceAvahiCallbacks::client,
                                           this, &error);
    if (!client) {
        client_ = nullptr;  // freed by Avahi, even if a callback saw it
        if (state_ == State::Idle) return;  // that callback failed already
        fail(NetServicesUnknownError,
             fmt::format("avahi-daemon cannot be reached over the D-Bus system bus ({})", avahi_strerror(error)));
        return;
    }
    client_ = client;
}

void NetService::addService() {
    if (!group_) {
        group_ = avahi_entry_group_new(client_, &NetServiceAvahiCallbacks::group, this);
        if (!group_) {
            const int error = avahi_client_errno(client_);
            fail(netServicesCode(error), avahiReason(error));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group_)) return;  // announced already
    if (baseName_.empty()) {
        const char* host = avahi_client_get_host_name(client_);
        baseName_ = requestedName_.empty() && host ? host : requestedName_;
    }
    const std::string type = withoutFinalDot(type_);
    const std::string domain = withoutFinalDot(domain_);
    const char* avahiDomain = domain == "local" ? nullptr : domain.c_str();
    const TXTList txt(txt_);
    for (;;) {
        candidate_ = uniqueName(baseName_, attempt_);
        const int rc = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                            static_cast<AvahiPublishFlags>(0), candidate_.c_str(),
                                                            type.c_str(), avahiDomain, nullptr, port_, txt.list);
        if (rc == AVAHI_ERR_COLLISION && attempt_ < kMaxNameAttempts) {
            // A service of this machine holds the name.
            ++attempt_;
            continue;
        }
        if (rc < 0) {
            fail(netServicesCode(rc), avahiReason(rc));
            return;
        }
        break;
    }
    if (const int rc = avahi_entry_group_commit(group_); rc < 0) fail(netServicesCode(rc), avahiReason(rc));
}

void NetService::nextName() {
    if (attempt_ >= kMaxNameAttempts) {
        fail(NetServicesCollisionError, avahiReason(AVAHI_ERR_COLLISION));
        return;
    }
    ++attempt_;
    avahi_entry_group_reset(group_);
    addService();
}

// The daemon is not there (yet, or any more): nothing is published until it
// runs again. The delegate hears of it once.
void NetService::daemonLost(std::string reason) {
    state_ = State::Publishing;
    ++generation_;
    if (lossReported_) return;
    lossReported_ = true;
    deliverFailure(NetServicesUnknownError, std::move(reason));
}

// For good: the publication ends (Avahi's objects are freed later, never
// inside one of their callbacks).
void NetService::fail(std::int64_t code, std::string reason) {
    state_ = State::Idle;
    ++generation_;
    failureUnheard_ = true;
    loop_->performAfter(0, this, "release", [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->state_ == State::Idle) self->releaseAvahi(false);
    });
    deliverFailure(code, std::move(reason));
}

void NetService::releaseAvahi(bool keepPoll) {
    // Freeing the group withdraws the service from the network.
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    if (!keepPoll) poll_.reset();
}

void NetService::deliverPublished() {
    loop_->performAfter(0, this, "published", [weak = weak_from_this(), generation = generation_] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || self->state_ != State::Published) return;
        if (self->delegate_) self->delegate_->netServiceDidPublish(*self);
    });
}

void NetService::deliverFailure(std::int64_t code, std::string reason) {
    loop_->performAfter(0, this, "failed", [weak = weak_from_this(), code, reason = std::move(reason)] {
        auto self = weak.lock();
        if (!self) return;
        self->failureUnheard_ = false;
        if (!self->delegate_) return;
        Value error = Value::dictionary();
        error.set(kNetServicesErrorCode, code);
        error.set(kNetServicesErrorDomain, 10);  // the Bonjour (mDNS) error domain
        error.set(kLocalizedFailureReasonKey, reason);
        self->delegate_->netServiceDidNotPublish(*self, error);
    });
}

void NetService::stop() {
    // A publication whose failure the delegate has not heard of yet ends
    // with the stop instead.
    const bool wasActive = state_ != State::Idle || failureUnheard_;
    failureUnheard_ = false;
    state_ = State::Idle;
    ++generation_;
    if (loop_) loop_->cancelPerforms(this);
    releaseAvahi(false);
    if (wasActive && delegate_) delegate_->netServiceDidStop(*this);
}

bool NetService::setTXTRecordData(const Data& data) {
    txt_ = data;
    const TXTList txt(data);
    if (!txt.valid) return false;
    if (!group_ || avahi_entry_group_is_empty(group_)) return true;  // taken at the next announcement
    const std::string type = withoutFinalDot(type_);
    const std::string domain = withoutFinalDot(domain_);
    return avahi_entry_group_update_service_txt_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       static_cast<AvahiPublishFlags>(0), candidate_.c_str(),
                                                       type.c_str(), domain == "local" ? nullptr : domain.c_str(),
                                                       txt.list) >= 0;
}

Data NetService::dataFromTXTRecordDictionary(const Value& dictionary) {
    Data out;
    if (!dictionary.isDictionary()) return out;
    for (const auto& [key, value] : dictionary.asDictionary()) {
        if (key.empty() || key.find('=') != std::string::npos) continue;
        Data entry(key.begin(), key.end());
        if (value.isString()) {
            entry.push_back('=');
            entry.insert(entry.end(), value.asString().begin(), value.asString().end());
        } else if (value.isData()) {
            entry.push_back('=');
            entry.insert(entry.end(), value.asData().begin(), value.asData().end());
        } else if (!value.isNull()) {
            continue;
        }
        if (entry.size() > 255) continue;
        out.push_back(static_cast<std::uint8_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

Value NetService::dictionaryFromTXTRecordData(const Data& data) {
    Value out = Value::dictionary();
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t length = data[i++];
        if (length > data.size() - i) break;
        const std::string entry(data.begin() + static_cast<std::ptrdiff_t>(i),
                                data.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
        const std::size_t eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        if (key.empty() || out.contains(key)) continue;  // the first of a key counts
        out.set(key, eq == std::string::npos ? Data{} : toData(std::string_view(entry).substr(eq + 1)));
    }
    return out;
}

}  // namespace platform
