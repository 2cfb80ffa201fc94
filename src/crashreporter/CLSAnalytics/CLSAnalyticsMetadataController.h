#pragma once

// The session metadata that opens every analytics log file, made once per
// analytics controller from the crash context and the main bundle's Info
// dictionary, kept as a dictionary and as compact JSON.
//
// Keys (each left out when its text is missing): generator, api_key,
// session_id, started_at (seconds since 1970), device_id, vendor_id,
// advertising_id, links_ad_support, advertising_tracking_enabled,
// install_id, model, machine, locale, os_build, os_version, platform,
// platform_code, cores, config, compiler, debug, arc, os_max, os_min (the
// build description), bundle_id, bundle_version, bundle_short_version
// (CFBundleIdentifier, CFBundleVersion, CFBundleShortVersionString).
//
// Without an initialised crash context there is no metadata (create
// answers nullptr) and the analytics stay off.

#include <memory>

#include "platform/Value.h"

struct CLSReadOnlyContext;

// The crash context the analytics read: the reporter's once it is
// initialised, else none. Tests may stand in a context of their own.
const CLSReadOnlyContext* CLSAnalyticsContext();
void CLSAnalyticsSetContextForTesting(const CLSReadOnlyContext* context);

class CLSAnalyticsMetadataController {
public:
    // initWithAppInfoDictionary:. nullptr without a context, or when the
    // metadata has no JSON form (logged in debug mode).
    static std::shared_ptr<CLSAnalyticsMetadataController> create(const platform::Value& appInfoDictionary);

    static platform::Value metadataDictionaryFromContext(const CLSReadOnlyContext& context,
                                                         const platform::Value& appInfoDictionary);

    // Value setters: nothing is set for a missing text.
    static void setValueInDictionary(platform::Value& dictionary, std::string_view key, const char* text);
    static void setValueInDictionary(platform::Value& dictionary, std::string_view key, const platform::Value* value);

    const platform::Value& appInfoDictionary() const { return appInfo_; }
    const platform::Value& metadata() const { return metadata_; }
    const platform::Data& metadataJSONData() const { return json_; }

    CLSAnalyticsMetadataController(platform::Value appInfo, platform::Value metadata, platform::Data json)
        : appInfo_(std::move(appInfo)), metadata_(std::move(metadata)), json_(std::move(json)) {}

private:
    platform::Value appInfo_;
    platform::Value metadata_;
    platform::Data json_;
};
