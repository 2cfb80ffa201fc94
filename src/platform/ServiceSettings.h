#pragma once

// Where every remote service's addresses and registration values come from:
// the hosts and base URLs of Google, Dropbox, Box, OneDrive (Live Connect)
// and the crash-reporting service, and the client ids, secrets, app keys and
// API keys the application is registered with. No client library names a
// host or a key in its code; it asks for the setting.
//
// Sources, later ones winning key by key:
//   1. Services.plist of the application bundle (resources/Services.plist),
//      with the shipped values (placeholders for the registration values);
//   2. the property list named by the environment variable LANTREL_SERVICES
//      (the mocks' start script writes one that points every service at its
//      local stand-in);
//   3. overrides made in the process (ServiceSettings::Override), newest
//      first, for tests that start a stand-in themselves.
// Each source is a dictionary of services, each a dictionary of settings:
//   { "Dropbox": { "APIHost": "127.0.0.1:40123" } }
// overrides only Dropbox's API host and keeps everything else.
//
// A host setting may carry a port ("127.0.0.1:40123"); the libraries build
// their URLs as "https://" + host + path. The settings and their meaning are
// listed in resources/Services.md.
//
// A LANTREL_SERVICES file that cannot be read is an error on every lookup,
// never a silent fall back to the shipped hosts: a test run that asked for its
// stand-ins must not reach the real services. Safe from any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Value.h"

namespace platform {

class ServiceSettings {
public:
    static constexpr std::string_view kEnvironmentVariable = "LANTREL_SERVICES";
    // The bundle resource: Services.plist.
    static constexpr std::string_view kResourceName = "Services";

    // The setting, or nothing when no source has it.
    static std::optional<Value> value(std::string_view service, std::string_view key);
    // A text setting. A missing setting, or one that is not text, throws
    // platform::Exception "ServiceSettingsException": the bundle is broken.
    // So does an unreadable LANTREL_SERVICES file.
    static std::string string(std::string_view service, std::string_view key);
    // Every setting of every service as the sources merge them (a copy).
    static Value all();

    // The most bytes a reply that a client keeps in memory may have (a JSON
    // answer, a listing, the body of an error answer): the setting
    // Replies.MaximumLength, a positive number of bytes (decimal text, or an
    // integer); kDefaultMaximumReplyLength when it is missing or not such a
    // number. Far above any real listing; a reply beyond it is refused,
    // never read whole.
    static constexpr std::uint64_t kDefaultMaximumReplyLength = 32u << 20;
    static std::uint64_t maximumReplyLength();

    // Forgets what was read, so that the next lookup reads the bundle and
    // LANTREL_SERVICES again (tests that change the environment).
    static void reload();

    // Settings changed for the life of the object (tests). Overrides may be
    // nested; each one's destruction removes exactly its own changes.
    class Override {
    public:
        using Entry = std::tuple<std::string, std::string, Value>;  // service, key, value
        Override(std::string service, std::string key, Value value);
        Override(std::initializer_list<Entry> entries);
        // A dictionary of services, shaped like Services.plist.
        explicit Override(const Value& services);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::uint64_t id_ = 0;
    };
};

}  // namespace platform
