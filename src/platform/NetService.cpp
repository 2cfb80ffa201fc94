#include "NetService.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unistd.h>

#include "RunLoop.h"
#include "Text.h"

namespace platform {

namespace {

struct Entry {
    const NetService* owner;
    NetService::Record record;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every service, also at exit
    return *r;
}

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

std::string normalisedType(std::string_view type) {
    std::string t(type);
    if (!t.empty() && t.back() != '.') t += '.';
    return t;
}

// Bonjour names compare ignoring case.
bool nameTaken(const std::vector<Entry>& entries, std::string_view domain, std::string_view type,
               std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return equalsIgnoringASCIICase(e.record.domain, domain) && equalsIgnoringASCIICase(e.record.type, type) &&
               equalsIgnoringASCIICase(e.record.name, name);
    });
}

}  // namespace

std::shared_ptr<NetService> NetService::create(std::string_view domain, std::string_view type, std::string_view name,
                                               std::uint16_t port) {
    return std::make_shared<NetService>(Private{}, normalisedDomain(domain), std::string(type), std::string(name),
                                        port);
}

NetService::NetService(Private, std::string domain, std::string type, std::string name, std::uint16_t port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {}

NetService::~NetService() { unregister(); }

std::string NetService::defaultName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
    std::string name(host);
    // The device name, not a domain name.
    if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

void NetService::publish() {
    if (published_ || publishing_) {
        deliver(false, NetServicesActivityInProgress);
        return;
    }
    if (!isValidType(type_) || port_ == 0 || name_.size() > 63) {
        deliver(false, NetServicesBadArgumentError);
        return;
    }
    if (delegate_) delegate_->netServiceWillPublish(*this);
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        const std::string type = normalisedType(type_);
        const std::string base = name_.empty() ? defaultName() : name_;
        std::string unique = base;
        for (int n = 2; nameTaken(r.entries, domain_, type, unique); ++n) unique = base + " (" + std::to_string(n) + ")";
        name_ = unique;
        r.entries.push_back(Entry{this, Record{domain_, type, name_, port_, txt_}});
    }
    publishing_ = true;
    deliver(true, 0);
}

void NetService::deliver(bool success, std::int64_t code) {
    RunLoop::current().performAfter(0, nullptr, {}, [weak = weak_from_this(), success, code] {
        auto self = weak.lock();
        if (!self) return;
        if (success) {
            if (!self->publishing_) return;  // stopped before the news arrived
            self->publishing_ = false;
            self->published_ = true;
            if (self->delegate_) self->delegate_->netServiceDidPublish(*self);
        } else if (self->delegate_) {
            Value error = Value::dictionary();
            error.set(kNetServicesErrorCode, code);
            error.set(kNetServicesErrorDomain, 10);  // the Bonjour (mDNS) error domain
            self->delegate_->netServiceDidNotPublish(*self, error);
        }
    });
}

void NetService::unregister() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [this](const Entry& e) { return e.owner == this; });
}

void NetService::stop() {
    const bool wasActive = published_ || publishing_;
    unregister();
    published_ = publishing_ = false;
    if (wasActive && delegate_) delegate_->netServiceDidStop(*this);
}

bool NetService::setTXTRecordData(const Data& data) {
    txt_ = data;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (Entry& e : r.entries)
        if (e.owner == this) e.record.txtRecord = data;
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

std::vector<NetService::Record> NetService::publishedServices() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<Record> out;
    for (const Entry& e : r.entries) out.push_back(e.record);
    return out;
}

std::optional<NetService::Record> NetService::findPublished(std::string_view type, std::string_view name,
                                                            std::string_view domain) {
    const std::string t = normalisedType(type);
    const std::string d = normalisedDomain(domain);
    for (const Record& rec : publishedServices())
        if (equalsIgnoringASCIICase(rec.type, t) && equalsIgnoringASCIICase(rec.domain, d) && equalsIgnoringASCIICase(rec.name, name))
            return rec;
    return std::nullopt;
}

}  // namespace platform
