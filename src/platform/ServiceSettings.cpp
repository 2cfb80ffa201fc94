/*
 * Keeps one process-wide State behind a mutex. It holds the bundle's settings and the
 * LANTREL_SERVICES file's settings, read lazily and once, plus a list of override layers. Lookups
 * search the override layers first, newest first. Only if none answers are the files loaded: a
 * recorded failure throws, and otherwise the environment file wins over the bundle. all() merges
 * in the opposite order so later sources overwrite key by key. Override objects push a layer under
 * a fresh id and erase it when destroyed, and reload() only clears the loaded flag.
 */
#include "ServiceSettings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "Bundle.h"
#include "Error.h"
#include "PropertyList.h"

namespace platform {

namespace {

constexpr std::string_view kExceptionName = "ServiceSettingsException";

struct Layer {
    std::uint64_t id;
    Value services;  // dictionary of service -> dictionary of settings
};

// Reached only through state(), whose function-local static builds the single instance on first
// call.
struct State {
    std::mutex mutex;
    bool loaded = false;
    Value shipped = Value::dictionary();
    Value fromEnvironment = Value::dictionary();
    std::optional<std::string> failure;  // why LANTREL_SERVICES could not be used
    std::vector<Layer> overrides;        // oldest first
    std::uint64_t nextId = 1;
};

State& state() {
    static State s;
    return s;
}

// Reads the sources once. Called with the mutex held.
void loadLocked(State& s) {
    // loaded is set before reading, so a failed read is not retried on later lookups, only after
    // reload().
    if (s.loaded) return;
    s.loaded = true;
    // reload() leaves the old values in place, so they are cleared here before the sources are
    // read again.
    s.shipped = Value::dictionary();
    s.fromEnvironment = Value::dictionary();
    s.failure.reset();
    try {
        // A bundle file that is missing, unreadable or not a dictionary leaves shipped empty
        // without any failure, unlike the environment's file.
        if (auto path = Bundle::main().pathForResource(ServiceSettings::kResourceName, "plist")) {
            if (auto read = PropertyList::read(*path); read && read->isDictionary()) s.shipped = *read;
        }
    } catch (const Exception&) {
        // No bundle: only the environment's file and the overrides count.
    }
    const char* named = std::getenv(std::string(ServiceSettings::kEnvironmentVariable).c_str());
    // An unset or empty variable means no environment layer and no failure.
    if (named && *named) {
        auto read = PropertyList::read(named);
        if (!read)
            s.failure = fmt::format("{} names {}, which cannot be read: {}", ServiceSettings::kEnvironmentVariable,
                                    named, read.error().localizedDescription());
        else if (!read->isDictionary())
            s.failure = fmt::format("{} names {}, which is not a dictionary of services",
                                    ServiceSettings::kEnvironmentVariable, named);
        else
            s.fromEnvironment = *read;
    }
}

const Value* lookupIn(const Value& services, std::string_view service, std::string_view key) {
    const Value* settings = services.get(service);
    return settings ? settings->get(key) : nullptr;
}

// Service entries that are not dictionaries are skipped. An existing merged entry that is not a
// dictionary is replaced by an empty one before this service's settings are copied into it one key
// at a time.
void mergeInto(Value& merged, const Value& services) {
    if (!services.isDictionary()) return;
    for (const auto& [service, settings] : services.asDictionary()) {
        if (!settings.isDictionary()) continue;
        Value* target = merged.get(service);
        if (!target || !target->isDictionary()) {
            merged.set(service, Value::dictionary());
            target = merged.get(service);
        }
        for (const auto& [key, v] : settings.asDictionary()) target->set(key, v.deepCopy());
    }
}

// nextId only grows, so ids are never reused. That lets each Override erase exactly its own layer
// even when overrides are destroyed out of order.
std::uint64_t pushLayer(Value services) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::uint64_t id = s.nextId++;
    s.overrides.push_back({id, std::move(services)});
    return id;
}

}  // namespace

std::optional<Value> ServiceSettings::value(std::string_view service, std::string_view key) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Overrides are searched before loadLocked, so an overridden setting is answered without
    // reading any file and without throwing a recorded failure.
    for (auto it = s.overrides.rbegin(); it != s.overrides.rend(); ++it)
        if (const Value* v = lookupIn(it->services, service, key)) return v->deepCopy();
    loadLocked(s);
    // Every lookup that no override answers throws this, until reload() and a read that succeeds.
    if (s.failure) throw Exception(std::string(kExceptionName), *s.failure);
    if (const Value* v = lookupIn(s.fromEnvironment, service, key)) return v->deepCopy();
    if (const Value* v = lookupIn(s.shipped, service, key)) return v->deepCopy();
    return std::nullopt;
}

std::string ServiceSettings::string(std::string_view service, std::string_view key) {
    auto v = value(service, key);
    if (!v)
        throw Exception(std::string(kExceptionName),
                        fmt::format("No setting {}.{} in {}.plist or {}", service, key, kResourceName,
                                    kEnvironmentVariable));
    if (!v->isString())
        throw Exception(std::string(kExceptionName), fmt::format("The setting {}.{} is not text", service, key));
    return v->asString();
}

Value ServiceSettings::all() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    loadLocked(s);
    if (s.failure) throw Exception(std::string(kExceptionName), *s.failure);
    Value merged = Value::dictionary();
    mergeInto(merged, s.shipped);
    mergeInto(merged, s.fromEnvironment);
    // Layers are applied oldest first, so the newest layer's value survives, matching value().
    for (const auto& layer : s.overrides) mergeInto(merged, layer.services);
    return merged;
}

std::uint64_t ServiceSettings::maximumReplyLength() {
    // A failure from value() propagates. Examples: integer 0 or -5 gives the default, "1048576"
    // gives 1048576, and " 42", "42kB" or a number too large for 64 bits give the default, because
    // from_chars must consume the whole text without overflow.
    auto setting = value("Replies", "MaximumLength");
    if (!setting) return kDefaultMaximumReplyLength;
    if (setting->isInteger()) return setting->toInt() > 0 ? static_cast<std::uint64_t>(setting->toInt()) : kDefaultMaximumReplyLength;
    if (!setting->isString()) return kDefaultMaximumReplyLength;
    const std::string& text = setting->asString();
    std::uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec != std::errc() || end != text.data() + text.size() || bytes == 0) return kDefaultMaximumReplyLength;
    return bytes;
}

void ServiceSettings::reload() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Overrides stay, and the cached values are only replaced on the next lookup that needs the
    // files.
    s.loaded = false;
}

ServiceSettings::Override::Override(std::string service, std::string key, Value value)
    : Override({Entry{std::move(service), std::move(key), std::move(value)}}) {}

ServiceSettings::Override::Override(std::initializer_list<Entry> entries) {
    Value services = Value::dictionary();
    for (const auto& [service, key, v] : entries) {
        if (!services.contains(service)) services.set(service, Value::dictionary());
        services.get(service)->set(key, v.deepCopy());
    }
    id_ = pushLayer(std::move(services));
}

// Copying through mergeInto drops service entries that are not dictionaries, and gives the layer
// its own values, separate from the caller's.
ServiceSettings::Override::Override(const Value& services) {
    Value copy = Value::dictionary();
    mergeInto(copy, services);
    id_ = pushLayer(std::move(copy));
}

ServiceSettings::Override::~Override() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.overrides, [this](const Layer& layer) { return layer.id == id_; });
}

}  // namespace platform
