/*
 * Gathers crash-context fields and the string bundle entries of the Info dictionary into one
 * dictionary, serialises it to JSON, and hands the dictionary, the JSON and a deepCopy of the Info
 * dictionary to a new controller. The context comes from CLSAnalyticsContext, where a test context
 * set through the override takes precedence over the global one. create must run after the crash
 * context is initialised, because it returns nullptr without one.
 */
#include "CLSAnalyticsMetadataController.h"

#include <atomic>
#include <fmt/format.h>

#include "crashreporter/Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/json/JSONSerialization.h"

namespace {

// Atomic, so a test can install or clear its context while other threads read it.
std::atomic<const CLSReadOnlyContext*> gTestingContext{nullptr};

}  // namespace

const CLSReadOnlyContext* CLSAnalyticsContext() {
    // A non-null test context wins. Passing nullptr to the setter restores the reporter's own
    // context.
    if (const CLSReadOnlyContext* testing = gTestingContext.load()) return testing;
    // The global context is exposed only after it is initialised, so callers never see a
    // half-built one.
    return CLSContextIsInitialized() ? gCLSContext : nullptr;
}

void CLSAnalyticsSetContextForTesting(const CLSReadOnlyContext* context) { gTestingContext = context; }

void CLSAnalyticsMetadataController::setValueInDictionary(platform::Value& dictionary, std::string_view key,
                                                          const char* text) {
    // A null text leaves the key out entirely, instead of writing an empty or null value.
    if (text) dictionary.set(key, platform::Value(text));
}

void CLSAnalyticsMetadataController::setValueInDictionary(platform::Value& dictionary, std::string_view key,
                                                          const platform::Value* value) {
    // Skips both a missing value and an explicit null, so neither kind appears in the metadata.
    if (value && !value->isNull()) dictionary.set(key, *value);
}

platform::Value CLSAnalyticsMetadataController::metadataDictionaryFromContext(const CLSReadOnlyContext& context,
                                                                              const platform::Value& info) {
    platform::Value d = platform::Value::dictionary();
    const CLSDeviceDescription& device = context.device;
    const CLSBuildInfo& build = context.build;
    setValueInDictionary(d, "generator", context.generator);
    setValueInDictionary(d, "api_key", context.apiKey);
    setValueInDictionary(d, "session_id", context.sessionIdentifier);
    // Numeric and boolean fields are always written. Integer flags map to true when non-zero.
    d.set("started_at", platform::Value(static_cast<std::int64_t>(context.startTime)));
    setValueInDictionary(d, "device_id", device.deviceIdentifier);
    setValueInDictionary(d, "vendor_id", device.vendorIdentifier);
    setValueInDictionary(d, "advertising_id", device.advertisingIdentifier);
    d.set("links_ad_support", platform::Value(device.advertisingSupportLinked != 0));
    d.set("advertising_tracking_enabled", platform::Value(device.advertisingTrackingEnabled != 0));
    setValueInDictionary(d, "install_id", device.installationIdentifier);
    setValueInDictionary(d, "model", device.model);
    setValueInDictionary(d, "machine", device.machine);
    setValueInDictionary(d, "locale", device.locale);
    setValueInDictionary(d, "os_build", device.osBuild);
    setValueInDictionary(d, "os_version", device.osVersion);
    setValueInDictionary(d, "platform", device.platform);
    d.set("platform_code", platform::Value(static_cast<std::int64_t>(device.platformCode)));
    d.set("cores", platform::Value(static_cast<std::int64_t>(device.cores)));
    setValueInDictionary(d, "config", build.configuration);
    setValueInDictionary(d, "compiler", build.compiler);
    d.set("debug", platform::Value(build.debug != 0));
    d.set("arc", platform::Value(build.arc != 0));
    d.set("os_max", platform::Value(static_cast<std::int64_t>(build.maxOS)));
    d.set("os_min", platform::Value(static_cast<std::int64_t>(build.minOS)));
    // Passes only string entries on, so a bundle version stored as a number is left out rather
    // than copied.
    const auto infoValue = [&](std::string_view key) -> const platform::Value* {
        const platform::Value* v = info.get(key);
        return v && v->isString() ? v : nullptr;
    };
    setValueInDictionary(d, "bundle_id", infoValue("CFBundleIdentifier"));
    setValueInDictionary(d, "bundle_version", infoValue("CFBundleVersion"));
    setValueInDictionary(d, "bundle_short_version", infoValue("CFBundleShortVersionString"));
    return d;
}

std::shared_ptr<CLSAnalyticsMetadataController> CLSAnalyticsMetadataController::create(
    const platform::Value& appInfoDictionary) {
    const CLSReadOnlyContext* context = CLSAnalyticsContext();
    if (!context) {
        Kravlo::debugLog("[Kravlo] CLSContext is unavailable");
        return nullptr;
    }
    platform::Value metadata = metadataDictionaryFromContext(*context, appInfoDictionary);
    auto json = platform::JSONSerialization::dataWithJSONObject(metadata);
    // Returns nullptr when serialisation fails, so no controller exists without a JSON form.
    if (!json) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to JSON-encode metadata {{error: {}}}", json.error().description()));
        return nullptr;
    }
    return std::make_shared<CLSAnalyticsMetadataController>(appInfoDictionary.deepCopy(), std::move(metadata),
                                                            std::move(*json));
}
