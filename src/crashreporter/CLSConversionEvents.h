#pragma once

// Conversion tracking: an "Install" and an "Activation" event that every
// settings request carries (enciphered, X-KRAVLO-E), so that the service can
// count installations and launches of a store build. Tracking is on only
// when the crash context is initialised and the Info.plist boolean
// "KravloConversionTracking" is set; nothing is produced otherwise.
//
// An event's key is the lower-case hex SHA-1 of the advertising identifier,
// a 64-character text the service shares (the service setting
// Kravlo.ConversionKeySalt), the store item identifier and the event type,
// joined; without an advertising identifier, a store item identifier or
// that text there is no key and no event. The "Install" key is made once,
// in the run that created the installation identifier, and kept under the
// user-defaults key "KravloInstallEventKey" until a settings request
// succeeded (the service has it then).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using CLSConversionEvent = std::map<std::string, std::string>;

inline constexpr std::string_view kCLSInstallEventKey = "KravloInstallEventKey";

// What the events are made of.
struct CLSConversionInputs {
    std::optional<std::string> advertisingIdentifier;
    std::uint64_t storeItemIdentifier = 0;
    bool newInstallation = false;
    std::string bundleIdentifier;
    std::int64_t now = 0;  // seconds since 1970
};

// The key of one event type ("Install", "Activation"), or none.
std::optional<std::string> CLSConversionEventKey(const CLSConversionInputs& inputs, std::string_view eventType);

// The events for the inputs, in order "Install" (while its key is stored,
// or made now for a new installation and stored), then "Activation". Each
// holds "key", "event_type", "app_id", "happened_at" and
// "bundle_identifier".
std::vector<CLSConversionEvent> CLSConversionEventsBuild(const CLSConversionInputs& inputs);

// The events of this run from the crash context (none while tracking is off).
std::vector<CLSConversionEvent> CLSConversionEventsSend(bool newInstallation, const std::string& bundleIdentifier);

// Forgets the stored "Install" key (while tracking is on).
void CLSConversionRemoveInstallEventKey();
