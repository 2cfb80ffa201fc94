#pragma once

// The settings the crash-reporting service sends, as cached in a property
// list ("settings.plist" under the reporter's cache folder), with typed
// answers and fixed defaults for absent keys. A settings object never
// changes; the controller reads a fresh one after each successful fetch.
//
// A cache is used only when its "settings_version" is the number 2. Writing
// adds "valid_until" (now + "cache_duration" seconds, one hour when 0 or
// absent) to the "settings" section; the file is replaced atomically and
// only readable by its owner, so a failed write keeps the last good cache.
//
// What the service says is bounded, since it comes from outside: a cache is
// read within the bounds the web client decodes the service's answer with
// (CLSWebClient::answerLimits(), its length plus room for "valid_until"),
// and one beyond them is not read. Durations are kept within
// sane bounds: "cache_duration" at most kMaximumCacheDuration (a longer one
// would outlive every date a property list can hold, and a cache that can
// not be written stops reporting), a cache whose "valid_until" lies further
// ahead than that counts as outdated, "update_suspend_duration" at most
// kMaximumInterval, and a "flush_interval_secs" other than 0 (off) between
// kMinimumFlushInterval and kMaximumInterval.
//
// Two user choices live in the user defaults: "KravloAlwaysSendCrashReports"
// (the user chose Always Send) and "KravloShouldCollectCrashReports" (false
// turns collection off whatever the service says).
//
// The prompt texts are looked up in the bundle's string table "Kravlo",
// with the service's text (or the English default) as the fallback.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/PropertyList.h"
#include "platform/URL.h"
#include "platform/Value.h"

class CLSSettings {
public:
    static constexpr std::int64_t kSettingsVersion = 2;
    static constexpr double kDefaultCacheDuration = 3600;
    static constexpr std::uint32_t kDefaultBetaSuspendDuration = 3600;
    static constexpr std::string_view kAlwaysSendKey = "KravloAlwaysSendCrashReports";
    static constexpr std::string_view kShouldCollectKey = "KravloShouldCollectCrashReports";
    static constexpr double kMaximumCacheDuration = 30 * 24 * 3600.0;
    static constexpr std::uint32_t kMaximumInterval = 30 * 24 * 3600;
    static constexpr std::uint32_t kMinimumFlushInterval = 60;
    // Room for "valid_until" in a cache beyond the answer's own bound.
    static constexpr std::size_t kCacheAdditionBytes = 4096;
    // The validity "cache_duration" gives (seconds, within the bounds).
    static double cacheDuration(const platform::Value* duration);

    // initWithCachePath:. nullptr when the file is missing, unreadable, not a
    // dictionary or of another settings_version.
    static std::shared_ptr<CLSSettings> withCachePath(const std::filesystem::path& path);
    CLSSettings(std::filesystem::path cachePath, platform::Value dictionary);

    // The property list of a cache's bytes within cacheLimits() (an error
    // says why it cannot be read), and the settings of such a list (nullptr:
    // not a dictionary of settings_version 2).
    static platform::Expected<platform::Value> parseCache(std::span<const std::uint8_t> bytes);
    static std::shared_ptr<CLSSettings> withCacheValue(const std::filesystem::path& path, const platform::Value& value);

    // writeSettings:toPath:.
    static bool writeSettings(const platform::Value& dictionary, const std::filesystem::path& path);
    // The bytes writeSettings writes: the answer with "valid_until" added.
    static platform::Expected<platform::Data> cacheData(const platform::Value& dictionary);
    // The limits a settings answer or cache is read with.
    static platform::PropertyList::Limits cacheLimits();
    static bool userDesiresReportsAlwaysBeSent();
    static void setUserDesiresReportsAlwaysBeSent(bool always);

    const std::filesystem::path& cachePath() const { return cachePath_; }
    const platform::Value& dictionary() const { return dictionary_; }

    // Sections (null when absent or not a dictionary).
    platform::Value appDictionary() const { return section("app"); }
    platform::Value promptDictionary() const { return section("prompt"); }
    platform::Value iconDictionary() const;
    platform::Value settingsDictionary() const { return section("settings"); }
    platform::Value sessionDictionary() const { return section("session"); }
    platform::Value featuresDictionary() const { return section("features"); }
    platform::Value betaDictionary() const { return section("beta"); }
    platform::Value analyticsDictionary() const { return section("analytics"); }

    bool isOutdated() const;
    std::uint64_t logBufferSize() const;
    std::uint32_t maxCustomKeyValuePairs() const;
    bool shouldCollectCrashReports() const;
    std::optional<platform::URL> reportsURL() const { return url(appDictionary(), "reports_url"); }
    std::optional<platform::URL> appURL() const { return url(appDictionary(), "url"); }
    std::optional<platform::URL> settingsURL() const { return url(appDictionary(), "settings_url"); }
    bool appNeedsOnboarding() const;
    bool requiresUpdate() const { return flag(appDictionary(), "update_required"); }
    bool shouldRequestPermissionToSubmit() const;
    bool shouldIncludeInteractiveCancelOption() const { return flag(promptDictionary(), "show_cancel_button"); }
    bool shouldIncludeInteractiveAlwaysSendOption() const { return flag(promptDictionary(), "show_always_send_button"); }
    bool shouldCollectProcesess() const { return flag(settingsDictionary(), "collect_procesess"); }
    std::string interactivePromptTitle() const;
    std::string interactivePromptMessage() const;
    std::string interactivePromptSendTitle() const;
    std::string interactivePromptAlwaysSendTitle() const;
    std::string interactivePromptCancelTitle() const;
    std::optional<std::string> iconHash() const;
    std::pair<double, double> iconSize() const;
    bool iconPrerendered() const { return flag(iconDictionary(), "prerendered"); }
    bool shouldCollectAnalytics() const { return flag(featuresDictionary(), "collect_analytics"); }
    std::optional<platform::URL> analyticsURL() const { return url(analyticsDictionary(), "url"); }
    bool shouldTrackViewControllers() const { return flag(analyticsDictionary(), "track_view_controllers"); }
    bool shouldFlushAnalyticsOnBackground() const { return flag(analyticsDictionary(), "flush_on_background"); }
    std::uint32_t flushIntervalSecs() const;
    std::uint32_t maxFileCountPerSend() const { return u32(analyticsDictionary(), "max_file_count_per_send", 0); }
    std::uint64_t maxByteSizePerFile() const;
    std::uint32_t maxPendingSendFileCount() const {
        return u32(analyticsDictionary(), "max_pending_send_file_count", 0);
    }
    std::optional<platform::URL> betaUpdateEndpoint() const { return url(betaDictionary(), "update_endpoint"); }
    std::uint32_t betaUpdateSuspendDurationSecs() const;
    bool shouldSubmitSynchronously() const { return false; }
    bool shouldCollectOnPlatform() const { return true; }

private:
    platform::Value section(std::string_view key) const;
    static bool flag(const platform::Value& section, std::string_view key);
    static std::uint32_t u32(const platform::Value& section, std::string_view key, std::uint32_t absent);
    static std::optional<platform::URL> url(const platform::Value& section, std::string_view key);
    std::string promptText(std::string_view tableKey, std::string_view sectionKey, std::string_view english) const;

    std::filesystem::path cachePath_;
    platform::Value dictionary_;
};
