#include "NetService.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "AvahiRunLoopPoll.h"
#include "Error.h"
#include "PercentEncoding.h"
#include "RunLoop.h"

namespace platform {

namespace {

// A service name is one DNS label.
constexpr std::size_t kMaxServiceName = 63;
// How many names of the form "name (n)" are tried before giving up.
constexpr int kMaxNameAttempts = 100;
// How long a new publication waits for the bus's first answer before the
// delegate hears that it does not answer.
constexpr double kBusAnswerSeconds = 5;
// The pauses between tries to reach a bus that cannot be reached: the first,
// doubled at each try up to the longest.
constexpr double kFirstRetryPause = 1;
constexpr double kLongestRetryPause = 60;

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

// Avahi hands out the host's name as a DNS label in its escaped text form
// ("h\195\169" for "hé", "\." for a dot inside the label); a service name is
// plain UTF-8 text.
std::string unescapedLabel(const char* label) {
    char text[AVAHI_LABEL_MAX];
    const char* cursor = label;
    if (!avahi_unescape_label(&cursor, text, sizeof text) || *cursor != '\0') return label;
    return text;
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

// Errors that say the bus or the daemon is not there or did not answer, as
// opposed to a refusal of what was asked: the service waits for them.
bool isAbsence(int avahiError) {
    switch (avahiError) {
        case AVAHI_ERR_DISCONNECTED:
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_TIMEOUT:
        case AVAHI_ERR_DBUS_ERROR: return true;
        default: return false;
    }
}

std::string avahiReason(int avahiError) { return fmt::format("Avahi: {}", avahi_strerror(avahiError)); }

// The address libdbus connects to for the system bus.
std::string systemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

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

// The thread of every service's Avahi calls. A call waits for the bus's
// answer, and a bus may accept a connection and never answer: then this
// thread waits, and no caller's run loop. It lives as long as the process
// and nothing joins it, so the process ends without waiting for it.
RunLoop& avahiLoop() {
    static auto* loop = new std::shared_ptr<RunLoop>(RunLoop::spawn("lantrel.avahi"));
    return **loop;
}

}  // namespace

// One publication on the Avahi thread: its client, its entry group and the
// names tried. Everything but the constants is touched on that thread only;
// news goes to the service on the service's run loop, where news of an
// earlier publication is dropped.
struct NetService::Publication : std::enable_shared_from_this<Publication> {
    // What `of` asks for now, from its run loop.
    explicit Publication(NetService& of)
        : service(of.weak_from_this()),
          serviceLoop(of.loop_),
          generation(of.generation_),
          requestedName(of.requestedName_),
          type(withoutFinalDot(of.type_)),
          domain(withoutFinalDot(of.domain_)),
          port(of.port_),
          txt(of.txt_) {}

    const std::weak_ptr<NetService> service;
    const std::shared_ptr<RunLoop> serviceLoop;
    const std::uint64_t generation;
    const std::string requestedName, type, domain;  // type and domain without the root's dot
    const std::uint16_t port;

    Data txt;
    std::unique_ptr<AvahiRunLoopPoll> poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string baseName;   // the name the unique names are made from
    int attempt = 1;        // 1: baseName, n: "baseName (n)"
    std::string candidate;  // the name handed to Avahi
    double retryPause = kFirstRetryPause;
    bool over = false;  // failed or ended: Avahi's news is heard no more

    const char* avahiDomain() const { return domain == "local" ? nullptr : domain.c_str(); }

    // Runs `news` on the service, on its run loop.
    void tell(std::function<void(NetService&)> news) {
        serviceLoop->post([service = service, generation = generation, news = std::move(news)] {
            auto self = service.lock();
            if (self && self->generation_ == generation) news(*self);
        });
    }

    void start() {
        poll = std::make_unique<AvahiRunLoopPoll>(avahiLoop());
        connect();
    }

    void connect() {
        int error = 0;
        // Without a daemon the client waits for one (AVAHI_CLIENT_CONNECTING);
        // without a system bus it cannot be made, and is tried again later.
        AvahiClient* made = avahi_client_new(poll->poll(), AVAHI_CLIENT_NO_FAIL, &clientChanged, this, &error);
        if (!made) {
            client = nullptr;  // freed by Avahi, even if a callback saw it
            if (!over) retry(error);
            return;
        }
        client = made;
        retryPause = kFirstRetryPause;
        tell([](NetService& s) { s.busAnswered(); });
    }

    // A new client after `delay` seconds, the old one freed first (never
    // inside one of its callbacks).
    void connectAfter(double delay) {
        avahiLoop().cancelPerforms(this, "connect");
        avahiLoop().performAfter(delay, this, "connect", [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->over) return;
            self->freeAvahi();
            self->connect();
        });
    }

    // The bus (or the daemon behind it) did not answer: tried again after
    // a pause that grows with each try.
    void retry(int avahiError) {
        lose(fmt::format("avahi-daemon cannot be reached over the D-Bus system bus at {} ({})", systemBusAddress(),
                         avahi_strerror(avahiError)));
        connectAfter(retryPause);
        retryPause = std::min(retryPause * 2, kLongestRetryPause);
    }

    void lose(std::string reason) {
        tell([reason = std::move(reason)](NetService& s) { s.lost(reason); });
    }

    // A trouble with the bus or the daemon is waited out; any other ends
    // the publication.
    void trouble(int avahiError) {
        if (isAbsence(avahiError))
            retry(avahiError);
        else
            fail(netServicesCode(avahiError), avahiReason(avahiError));
    }

    // For good: the service hears of it, and Avahi's objects are freed
    // (later: never inside one of their callbacks).
    void fail(std::int64_t code, std::string reason) {
        if (over) return;
        over = true;
        tell([code, reason = std::move(reason)](NetService& s) { s.failed(code, reason); });
        avahiLoop().performAfter(0, this, "finish", [self = shared_from_this()] { self->finish(); });
    }

    void finish() {
        over = true;
        avahiLoop().cancelPerforms(this);
        freeAvahi();
        poll.reset();
    }

    void freeAvahi() {
        // Freeing the group withdraws the service from the network.
        if (group) avahi_entry_group_free(group);
        group = nullptr;
        if (client) avahi_client_free(client);
        client = nullptr;
    }

    void addService() {
        if (!group) {
            group = avahi_entry_group_new(client, &groupChanged, this);
            if (!group) {
                trouble(avahi_client_errno(client));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group)) return;  // announced already
        if (baseName.empty()) {
            const char* host = avahi_client_get_host_name(client);
            baseName = requestedName.empty() && host ? unescapedLabel(host) : requestedName;
        }
        const TXTList record(txt);
        for (;;) {
            candidate = uniqueName(baseName, attempt);
            const int rc = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                static_cast<AvahiPublishFlags>(0), candidate.c_str(),
                                                                type.c_str(), avahiDomain(), nullptr, port, record.list);
            if (rc == AVAHI_ERR_COLLISION && attempt < kMaxNameAttempts) {
                // A service of this machine holds the name.
                ++attempt;
                continue;
            }
            if (rc < 0) {
                trouble(rc);
                return;
            }
            break;
        }
        if (const int rc = avahi_entry_group_commit(group); rc < 0) trouble(rc);
    }

    void nextName() {
        if (attempt >= kMaxNameAttempts) {
            fail(NetServicesCollisionError, avahiReason(AVAHI_ERR_COLLISION));
            return;
        }
        ++attempt;
        avahi_entry_group_reset(group);
        addService();
    }

    // A record Avahi refuses stays in `txt` for the next announcement.
    void setTXT(const Data& data) {
        txt = data;
        const TXTList record(data);
        if (over || !record.valid || !group || avahi_entry_group_is_empty(group)) return;
        avahi_entry_group_update_service_txt_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                    static_cast<AvahiPublishFlags>(0), candidate.c_str(), type.c_str(),
                                                    avahiDomain(), record.list);
    }

    static void clientChanged(AvahiClient* changed, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Publication*>(userdata);
        if (self->over) return;
        self->client = changed;  // also during avahi_client_new()
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: self->addService(); break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The daemon is choosing its host name again: the service
                // is announced anew once it runs.
                if (self->group) avahi_entry_group_reset(self->group);
                break;
            case AVAHI_CLIENT_CONNECTING: self->lose("avahi-daemon is not running"); break;
            case AVAHI_CLIENT_FAILURE: {
                const int error = avahi_client_errno(changed);
                if (error != AVAHI_ERR_DISCONNECTED) {
                    self->trouble(error);
                    break;
                }
                // A new client waits for the daemon to come back.
                self->lose("avahi-daemon went away");
                self->connectAfter(0);
                break;
            }
        }
    }

    static void groupChanged(AvahiEntryGroup* changed, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Publication*>(userdata);
        if (self->over || (self->group && changed != self->group)) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->tell([name = self->candidate](NetService& s) { s.published(name); });
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host announces this name: the next one.
                self->tell([](NetService& s) { s.renaming(); });
                self->nextName();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->trouble(self->client ? avahi_client_errno(self->client) : AVAHI_ERR_FAILURE);
                break;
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
    endPublication();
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
    endPublication();
    loop_ = RunLoop::current().shared_from_this();
    state_ = State::Publishing;
    ++generation_;
    lossReported_ = false;
    publication_ = std::make_shared<Publication>(*this);
    avahiLoop().post([publication = publication_] { publication->start(); });
    // A bus that takes the connection and never answers holds the Avahi
    // thread, not this one: the delegate hears of it after a while.
    loop_->performAfter(kBusAnswerSeconds, this, "bus watchdog", [weak = weak_from_this(), generation = generation_] {
        auto self = weak.lock();
        if (self && self->generation_ == generation)
            self->lost(fmt::format("the D-Bus system bus at {} does not answer", systemBusAddress()));
    });
}

void NetService::endPublication() {
    if (!publication_) return;
    avahiLoop().post([publication = std::move(publication_)] { publication->finish(); });
    publication_.reset();
}

void NetService::busAnswered() { loop_->cancelPerforms(this, "bus watchdog"); }

void NetService::published(std::string name) {
    busAnswered();
    state_ = State::Published;
    name_ = std::move(name);
    lossReported_ = false;
    if (delegate_) delegate_->netServiceDidPublish(*this);
}

// Another host took the name while it was being established: the next name
// is on its way.
void NetService::renaming() { state_ = State::Publishing; }

// The bus or the daemon is not there (yet, or any more): nothing is
// published until both answer again. The delegate hears of it once.
void NetService::lost(std::string reason) {
    busAnswered();
    state_ = State::Publishing;
    if (lossReported_) return;
    lossReported_ = true;
    tellFailure(NetServicesUnknownError, reason);
}

// For good: the publication ends.
void NetService::failed(std::int64_t code, std::string reason) {
    busAnswered();
    state_ = State::Idle;
    ++generation_;
    endPublication();
    tellFailure(code, reason);
}

// A failure found before Avahi was asked, heard from the run loop.
void NetService::deliverFailure(std::int64_t code, std::string reason) {
    loop_->performAfter(0, this, "failed", [weak = weak_from_this(), code, reason = std::move(reason)] {
        if (auto self = weak.lock()) self->tellFailure(code, reason);
    });
}

void NetService::tellFailure(std::int64_t code, const std::string& reason) {
    if (!delegate_) return;
    Value error = Value::dictionary();
    error.set(kNetServicesErrorCode, code);
    error.set(kNetServicesErrorDomain, 10);  // the Bonjour (mDNS) error domain
    error.set(kLocalizedFailureReasonKey, reason);
    delegate_->netServiceDidNotPublish(*this, error);
}

void NetService::stop() {
    const bool wasActive = state_ != State::Idle;
    state_ = State::Idle;
    ++generation_;
    if (loop_) loop_->cancelPerforms(this);
    endPublication();
    if (wasActive && delegate_) delegate_->netServiceDidStop(*this);
}

bool NetService::setTXTRecordData(const Data& data) {
    txt_ = data;
    if (!TXTList(data).valid) return false;
    // Announced in place while published; taken at the next announcement
    // otherwise.
    if (publication_) avahiLoop().post([publication = publication_, data] { publication->setTXT(data); });
    return true;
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
