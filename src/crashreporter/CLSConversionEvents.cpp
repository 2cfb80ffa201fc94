/*
 * Produces the conversion events for a settings request. CLSConversionEventsSend fills a
 * CLSConversionInputs from the crash context and the clock, and CLSConversionEventsBuild turns it
 * into events through CLSConversionEventKey. The stored "Install" key in user defaults is state
 * shared by Build, which reads it and may create it, and CLSConversionRemoveInstallEventKey, which
 * deletes it. Send and Remove both return without effect when CLSConversionTrackingEnabled() is
 * false.
 */
#include "CLSConversionEvents.h"

#include <fmt/format.h>

#include "crashreporter/crashtime/CLSContext.h"
#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"

namespace {

// CLSConversionEventKey rejects a salt of any other length, including an empty or missing setting.
constexpr std::size_t kSaltLength = 64;

std::optional<std::string> storedInstallKey() {
    auto key = platform::UserDefaults::standardUserDefaults().stringForKey(kCLSInstallEventKey);
    // An empty stored string counts as no key, so Build may make and store a new one for a new
    // installation.
    if (key && key->empty()) return std::nullopt;
    return key;
}

CLSConversionEvent event(const CLSConversionInputs& inputs, const std::string& key, const char* type) {
    return {{"key", key},
            {"event_type", type},
            {"app_id", std::to_string(inputs.storeItemIdentifier)},
            {"happened_at", std::to_string(inputs.now)},
            {"bundle_identifier", inputs.bundleIdentifier}};
}

}  // namespace

std::optional<std::string> CLSConversionEventKey(const CLSConversionInputs& inputs, std::string_view eventType) {
    // An absent or empty advertising identifier, or a store item identifier of 0, gives no key,
    // and no event of that type follows.
    if (!inputs.advertisingIdentifier || inputs.advertisingIdentifier->empty() || inputs.storeItemIdentifier == 0)
        return std::nullopt;
    const std::string salt = platform::ServiceSettings::string("Kravlo", "ConversionKeySalt");
    if (salt.size() != kSaltLength) return std::nullopt;
    // The parts are joined with no separator. For example, identifier "AB", store item 42 and type
    // "Install" hash "AB" + salt + "42Install".
    const std::string text =
        fmt::format("{}{}{}{}", *inputs.advertisingIdentifier, salt, inputs.storeItemIdentifier, eventType);
    return platform::hexString(platform::Digest::sha1(text));
}

std::vector<CLSConversionEvent> CLSConversionEventsBuild(const CLSConversionInputs& inputs) {
    std::vector<CLSConversionEvent> events;
    std::optional<std::string> install = storedInstallKey();
    // A key is made only when none is stored and this run is a new installation. Later runs reuse
    // the stored key and never recompute it.
    if (!install && inputs.newInstallation) {
        install = CLSConversionEventKey(inputs, "Install");
        if (install) {
            auto& defaults = platform::UserDefaults::standardUserDefaults();
            // The key is written and synchronized at once, so a later run still sends "Install"
            // until CLSConversionRemoveInstallEventKey clears it.
            defaults.setObject(platform::Value(*install), kCLSInstallEventKey);
            defaults.synchronize();
        }
    }
    if (install) events.push_back(event(inputs, *install, "Install"));
    if (auto activation = CLSConversionEventKey(inputs, "Activation")) {
        events.push_back(event(inputs, *activation, "Activation"));
    }
    return events;
}

std::vector<CLSConversionEvent> CLSConversionEventsSend(bool newInstallation, const std::string& bundleIdentifier) {
    if (!CLSConversionTrackingEnabled()) return {};
    CLSConversionInputs inputs;
    // With a null device identifier the optional stays empty, and neither key can be made.
    if (const char* advertising = gCLSContext->device.advertisingIdentifier) inputs.advertisingIdentifier = advertising;
    inputs.storeItemIdentifier = CLSStoreItemIdentifier();
    inputs.newInstallation = newInstallation;
    inputs.bundleIdentifier = bundleIdentifier;
    inputs.now = static_cast<std::int64_t>(platform::Clock::now());
    return CLSConversionEventsBuild(inputs);
}

void CLSConversionRemoveInstallEventKey() {
    if (!CLSConversionTrackingEnabled()) return;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // If nothing is stored, the function returns without writing or synchronizing the defaults.
    if (defaults.objectForKey(kCLSInstallEventKey).isNull()) return;
    defaults.removeObjectForKey(kCLSInstallEventKey);
    defaults.synchronize();
}
